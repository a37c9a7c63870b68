// A program the test starts, with its standard output and error read through one pipe (and,
// when asked, its standard input written through another). It is always stopped and waited for:
// by Stop(), or at the latest by the destructor, even when the test has failed half-way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace telvis::test {

class Child {
public:
    // The program is looked up on PATH unless its name holds a slash. ADD_FAILURE when it
    // cannot start.
    explicit Child(const std::vector<std::string>& argv, bool with_stdin = false);
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Reads until the output holds `text` `times` times; false when the bound passes or the
    // output ends first.
    bool WaitFor(const std::string& text, int times = 1,
                 std::chrono::milliseconds bound = std::chrono::seconds(10));
    // SIGTERM, then SIGKILL if it has not ended within the bound; waits for it either way.
    // Returns the output so far.
    const std::string& Stop(std::chrono::milliseconds bound = std::chrono::seconds(5));
    const std::string& output() const { return out_; }
    // Reads what has come within the bound and appends it to output(); false when nothing came
    // or the output has ended.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);
    // Writes to its standard input (started with_stdin); false when not all of it went.
    bool Write(const std::string& text);
    // Whether it has ended by itself; it is then waited for, and status() says how.
    bool Ended();
    // How it ended (waitpid's status), once stopped; whether it ended by itself after SIGTERM.
    int status() const { return status_; }
    bool ended_by_itself() const { return by_itself_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int in_ = -1;  // its standard input, when it has one
    int status_ = -1;
    bool by_itself_ = false;
    std::string out_;
};

}  // namespace telvis::test
