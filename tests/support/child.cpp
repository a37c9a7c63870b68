/*
 * Starts a program with posix_spawnp and gathers what it writes. Its standard output and error
 * share one pipe; when asked, its standard input is fed through another. ReadSome appends whatever
 * arrives before a deadline to out_, WaitFor calls it until the text has appeared enough times,
 * and Ended checks without blocking whether the program has exited. Stop closes standard input,
 * sends SIGTERM, waits on a pidfd up to its bound, kills with SIGKILL otherwise, and then drains
 * the pipe. A pid_ of -1 marks a program already waited for, so it is never waited on twice.
 */
#include "support/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "link/line_timing.h"

extern char** environ;

namespace telvis::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Child::Child(const std::vector<std::string>& argv, bool with_stdin) {
    int pipe[2], in[2] = {-1, -1};
    // O_CLOEXEC keeps every pipe end out of the program. The copies dup2 makes on 0, 1 and 2 do
    // not carry the flag, so only they survive exec.
    if (::pipe2(pipe, O_CLOEXEC) != 0 || (with_stdin && ::pipe2(in, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (with_stdin) ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    // posix_spawnp takes non-const char pointers, so they point into the copy args, which lives
    // until the call returns.
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (::posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << raw[0];
        pid_ = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // The write end was closed in this process just above, so reads see the end of output once the
    // program, and anything it started, have closed theirs.
    fd_ = pipe[0];
    if (with_stdin) {
        ::close(in[0]);
        in_ = in[1];
    }
}

bool Child::Write(const std::string& text) {
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool Child::Ended() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    by_itself_ = true;
    pid_ = -1;
    return true;
}

bool Child::ReadSome(Clock::time_point deadline) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int left = MillisLeft(deadline);
    // A MillisLeft of zero means the deadline has passed, and then nothing waits or reads.
    if (left == 0 || ::poll(&p, 1, left) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // A zero read is the end of output. Closing fd_ makes later calls return false at once.
    if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    out_.append(buf, static_cast<size_t>(n));
    return true;
}

bool Child::WaitFor(const std::string& text, int times, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    const auto found = [&] {
        int count = 0;
        // Searching again from one past each match counts overlapping matches too: "aa" is found
        // twice in "aaa".
        for (auto at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) {
            ++count;
        }
        return count >= times;
    };
    while (!found()) {
        if (!ReadSome(deadline)) return found();
    }
    return true;
}

const std::string& Child::Stop(std::chrono::milliseconds bound) {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + bound;
        // The pidfd becomes readable when the process ends, which bounds the wait without a sleep
        // loop. If it cannot be opened there is no wait, and a process still running gets SIGKILL.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, MillisLeft(deadline));
            ::close(pidfd);
        }
        by_itself_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        if (!by_itself_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
        pid_ = -1;
    }
    // What it wrote before it ended is still in the pipe.
    while (ReadSome(Clock::now() + std::chrono::milliseconds(500))) {
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return out_;
}

}  // namespace telvis::test
