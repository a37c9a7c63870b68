// Figures of the HTTP API (printed; nothing here asserts a time), on loopback, plain HTTP, a
// pseudo-terminal whose far end takes 960 bytes a second: a press to its first byte on the line,
// a 1 s hold's share of the line, and the CPU of the panel's thread while a caller sends 100
// presses a second. The caller is a thread of blocking sockets, one connection per request, as
// a button panel's key makes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "web_rig.h"

using namespace telvis;
using namespace std::chrono;

namespace {

// Sums user and system time of the calling thread only (RUSAGE_THREAD). main calls it on the
// thread that runs the panel's event loop, so the caller thread's socket work is left out.
double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double Ms(steady_clock::duration d) {
    return duration<double, std::milli>(d).count();
}

// Takes the figures by value, so sorting leaves the caller's vector as it was. The median is
// element size/2; for 100 figures that is index 50, the upper of the two middle ones.
void Print(const char* what, std::vector<double> ms, const char* goal) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %7.2f ms median, %7.2f ms worst of %zu   %s\n", what, ms[ms.size() / 2],
                ms.back(), ms.size(), goal);
}

// One request on a connection of its own; the answer's status, or -1.
int Request(quint16 port, const std::string& token, const std::string& method,
            const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    // A 15 s receive bound makes recv fail when the panel never answers, so the read loop ends
    // instead of blocking for good.
    timeval bound{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             "Authorization: Bearer " + token + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[4096];
    // Reads only until the end of the response head; any body is left unread before the close.
    while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    ::close(fd);
    // The status code starts at offset 9, after "HTTP/1.1 ". Needing more than 12 bytes ensures
    // its three digits are there, and atoi stops at the following space: "HTTP/1.1 200 OK" gives
    // 200.
    return got.size() > 12 ? std::atoi(got.c_str() + 9) : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // --quick shrinks the runs: 5 presses instead of 100, and 50 paced requests instead of 1000.
    const bool quick = argc > 1 && QByteArray(argv[1]) == "--quick";
    test::WebRig rig;
    rig.WaitQuiet();
    const quint16 port = rig.web().server().Port();
    const std::string token = rig.Url().section(QStringLiteral("#token="), 1).toStdString();
    auto fail = [](const char* what, int status) {
        std::fprintf(stderr, "api_bench: %s answered %d\n", what, status);
        std::exit(1);
    };

    // --- a press to its first byte
    std::vector<double> started_ms, arrived_ms;
    for (int i = 0; i < (quick ? 5 : 100); ++i) {
        // The index in the far end's byte record where this press's bytes will begin.
        const size_t before = rig.far().Bytes().size();
        std::atomic<int> status{0};
        const auto sent = steady_clock::now();
        // The request goes from its own thread because the panel runs on this thread's event loop,
        // and a blocking call here would keep it from ever answering.
        std::thread caller([&] { status = Request(port, token, "POST", "/api/v1/press/SYN"); });
        test::RunUntil([&] { return status != 0 && rig.far().Bytes().size() >= before + 2; });
        caller.join();
        if (status != 200) fail("press", status);
        const auto bytes = rig.far().Bytes();
        // Both times are measured from the moment before the request: started is when the first
        // byte began on the line, arrived is when it finished.
        started_ms.push_back(Ms(bytes[before].started - sent));
        arrived_ms.push_back(Ms(bytes[before].arrived - sent));
        // Waits for the line to be quiet for 20 ms, so each press starts on an idle line.
        rig.WaitQuiet(milliseconds(20));
    }
    Print("HTTP press to its first byte starting", started_ms, "goal: median <= 2 ms");
    Print("HTTP press to its first byte arrived", arrived_ms, "(one byte is 1.04 ms)");

    // --- a 1 s hold on the paced line
    {
        const size_t before = rig.far().Bytes().size();
        std::atomic<int> status{0};
        steady_clock::time_point answered;
        std::thread caller([&] {
            // The answer time is stored before status, so once the loop sees a nonzero status,
            // answered already holds it.
            const int s = Request(port, token, "POST", "/api/v1/hold/GRAT_DWN_COM?ms=1000");
            answered = steady_clock::now();
            status = s;
        });
        test::RunUntil([&] { return status != 0; });
        caller.join();
        if (status != 200) fail("hold", status);
        const auto bytes = rig.WaitQuiet();
        size_t during = 0, after = 0;
        // Counts each byte that started by the time of the answer as sent during the hold, and the
        // rest as sent after it.
        for (size_t i = before; i < bytes.size(); ++i)
            (bytes[i].started <= answered ? during : after) += 1;
        const double seconds = Ms(answered - bytes[before].started) / 1000.0;
        // Each step is two bytes. For example, 960 bytes in 1 s gives 480 steps/s, a share of
        // 1.000 of the line's 480.
        const double steps = (during / 2.0) / seconds;
        std::printf(
            "1 s API hold: %.3f s from its first byte to the answer, %.0f steps/s = %.3f of "
            "the line's 480   goal >= 0.95\n",
            seconds, steps, steps / 480.0);
        double longest = 0;
        // The longest idle stretch is measured from one byte's arrival to the next byte's start.
        for (size_t i = before + 1; i < bytes.size(); ++i)
            longest = std::max(longest, Ms(bytes[i].started - bytes[i - 1].arrived));
        std::printf("  bytes leaving after the answer   %zu; the line's longest idle gap %.1f ms\n",
                    after, longest);
    }

    // --- the panel's CPU under 100 requests a second
    {
        const int rate = 100;
        const int count = quick ? rate / 2 : rate * 10;
        std::atomic<int> done{0}, failed{0};
        const auto start = steady_clock::now();
        const double cpu0 = CpuSeconds();
        std::thread caller([&] {
            for (int i = 0; i < count; ++i) {
                // Request i is due at i*10 ms after the start. Because it sleeps until a fixed
                // time, a slow request does not shift the schedule; the late ones go out back to
                // back.
                std::this_thread::sleep_until(start + milliseconds(i * 1000 / rate));
                if (Request(port, token, "POST", "/api/v1/press/SYN") != 200) ++failed;
                ++done;
            }
        });
        test::RunUntil([&] { return done == count; }, seconds(120));
        caller.join();
        // Panel-thread CPU as a share of wall time: 0.5 s of CPU over 10 s of wall time prints 5.0
        // %.
        const double wall = Ms(steady_clock::now() - start) / 1000.0;
        const double cpu = CpuSeconds() - cpu0;
        std::printf(
            "panel thread's CPU under %d presses/s (%d requests, %d not 200): %.1f %% of one "
            "core\n",
            rate, count, int(failed), 100.0 * cpu / wall);
        rig.WaitQuiet();
    }
    std::ifstream load("/proc/loadavg");
    std::string one;
    // Reads only the first field of /proc/loadavg, the one-minute load average.
    load >> one;
    std::printf("(load average %s on %u cores)\n", one.c_str(),
                std::thread::hardware_concurrency());
    return 0;
}
