// A program the test starts, with its standard output and error read through one pipe. It is
// always stopped and waited for: by Stop(), or at the latest by the destructor, even when the
// test has failed half-way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace telvis::test {

class Child {
public:
    explicit Child(const std::vector<std::string>& argv);  // ADD_FAILURE when it cannot start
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
    // How it ended (waitpid's status), once stopped; whether it ended by itself after SIGTERM.
    int status() const { return status_; }
    bool ended_by_itself() const { return by_itself_; }

private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    bool by_itself_ = false;
    std::string out_;
};

}  // namespace telvis::test
