#include "link/posix/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace telvis {

TraceFile::TraceFile(const std::string& path, Report report)
    : path_(path), report_(std::move(report)) {
    // O_NONBLOCK: a named pipe with no reader fails at once (ENXIO) instead of waiting for one,
    // and every later write returns at once instead of waiting for a slow reader.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0666);
    if (fd_ < 0) {
        const int err = errno;
        std::string why = std::strerror(err);
        struct stat info {};
        if (err == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            why = "it is a named pipe that no program reads";
        throw std::runtime_error("cannot open the trace file " + path + ": " + why);
    }
}

TraceFile::~TraceFile() {
    if (left_out_ > 0) {
        Say(std::to_string(left_out_) + " bytes of the trace were left out of " + path_);
    }
    ::close(fd_);
}

void TraceFile::Say(const std::string& text) noexcept {
    try {
        if (report_) report_(text);
    } catch (...) {
        // A report that cannot be made is not worth stopping for.
    }
}

void TraceFile::Write(std::string_view line) noexcept {
    if (broken_) {
        left_out_ += line.size();
        return;
    }
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        left_out_ += line.size() - done;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!said_full_) {
                said_full_ = true;
                Say("the trace file " + path_ +
                    " takes no more for now; lines it cannot take are left out and counted");
            }
            return;
        }
        broken_ = true;  // a reader gone (EPIPE), a full disk, an I/O error
        Say("cannot write the trace file " + path_ + ": " +
            (n < 0 ? std::strerror(errno) : "it takes nothing") + "; the trace ends here");
        return;
    }
}

}  // namespace telvis
