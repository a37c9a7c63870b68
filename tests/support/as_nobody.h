// Runs a piece of a test in a child process that has given up root (it becomes "nobody"; a
// test run by another user stays that user), for what the system does to a user without
// rights: a device the user may not open, a process limit, which root passes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace telvis::test {

struct ChildRun {
    std::string said;  // what `work` returned
    int status = -1;   // waitpid's: exit 0 when `work` ran, 3 when root could not be given up
};

inline ChildRun AsNobody(const std::function<std::string()>& work) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const std::string said = work();
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    ChildRun run;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        run.said.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    ::waitpid(child, &run.status, 0);
    return run;
}

}  // namespace telvis::test
