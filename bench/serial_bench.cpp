// What the serial path costs: a hold step on the raw device, openings per hold, a full-state
// transmission against its floor, and the time from a mode press to its command at the
// emulator's decoder. The far end is a pseudo-terminal read by a thread of this program, first
// as fast as it can, then at the 960 bytes a second of the instrument's line: there a hold's
// rate, what leaves after the release, and the transmission against its floor. Last, the same
// pseudo-terminal behind ser2net on loopback, raw and RFC 2217, when ser2net is installed:
// press to command at the decoder, what an exchange costs on the session and the connections
// a session takes; and a hold through ser2net to the far end read at the line's rate, timed by
// the bytes' arrival there. Then servers that send without end: the freeze of the event loop
// and the memory, for each kind.
//
//   serial_bench [--quick]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "panel/panel.h"
#include "protocol/command_decoder.h"
#include "support/counting_raw.h"
#include "support/fill_line.h"
#include "support/flood_server.h"
#include "support/loopback.h"
#include "support/paced_far_end.h"

extern char** environ;

namespace {

using namespace telvis;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
using Millis = std::chrono::duration<double, std::milli>;

constexpr double kByteMs = 10.0 / 9600 * 1000;  // 8N1: ten bits a byte
constexpr double kLineStepsPerSecond = 9600.0 / 10 / 2;

int g_failures = 0;

class BenchWindow : public WindowSide {
public:
    void SetBoxColour(StatusBox, Colour) override {}
    void SetBoxText(StatusBox, const std::string&) override {}
    Colour BoxColour(StatusBox) const override { return {}; }
    std::string BoxText(StatusBox) const override { return {}; }
    bool Checked(MenuItem) const override { return false; }
    void SetChecked(MenuItem, bool) override {}
    void Beep() override {}
    void Critical(const std::string& title, const std::string& text,
                  const std::string& detail) override {
        if (quiet) return;
        std::fprintf(stderr, "failure: %s: %s\n%s\n", title.c_str(), text.c_str(), detail.c_str());
        ++g_failures;
    }
    int RunPendingEvents() override {
        if (on_events) on_events();
        return 1;
    }
    int WaitForEvents() override { return RunPendingEvents(); }
    std::function<void()> on_events;
    bool quiet = false;  // failures are expected: not reported
};

// The pseudo-terminal's master, read on a thread of its own into the emulator's decoder.
class FarEnd {
public:
    FarEnd() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            std::perror("pseudo-terminal");
            std::exit(1);
        }
        path = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the line up
        reader_ = std::thread([this] { Run(); });
    }
    ~FarEnd() {
        stop_ = true;
        reader_.join();
        ::close(slave_);
        ::close(master_);
    }
    std::string path;
    std::atomic<long> bytes{0};
    std::atomic<long> commands{0};
    std::atomic<Clock::rep> last_command{0};  // when the last command was decoded

private:
    void Run() {
        instrument::Decoder decoder;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            uint8_t buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                if (decoder.Feed(buf[i])) {
                    last_command = now.time_since_epoch().count();
                    ++commands;
                }
            }
            if (n > 0) bytes += n;
        }
    }
    int master_ = -1, slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

struct Rig {
    explicit Rig(const std::filesystem::path& dir) : files(dir) {
        map.SetDevice(1, far.path);
        panel.state.PORT_NUMBER = 1;
    }
    FarEnd far;
    PortMap map;
    BenchWindow window;
    std::shared_ptr<NetSession> session = std::make_shared<NetSession>();
    PosixPortControl port{map, session};
    CountingRaw raw{map, session};
    RecordFiles files;
    Panel panel{window, port, raw, files};
    long sent = 0;  // bytes the far end should have had by now
};

// CPU time of the calling thread only: the far end's reader runs on a thread of its own.
double ThreadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failure: %s\n", what);
        ++g_failures;
    }
}

// Counts `bytes` more as sent and waits, two seconds at most, until the far end has them all.
void Expect(Rig& rig, long bytes, const char* what) {
    rig.sent += bytes;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (rig.far.bytes < rig.sent && Clock::now() < deadline) std::this_thread::yield();
    Check(rig.far.bytes == rig.sent, what);
}

struct HoldFigures {
    double cpu_us;       // CPU of this thread a step
    double steps_per_s;  // as the panel paced them
    long opens;          // openings of the raw device
};

// A hold of `steps` steps of GRAT_UP_COM, released after as many event passes.
HoldFigures Hold(Rig& rig, int steps) {
    int passes = 0;
    rig.window.on_events = [&] {
        if (++passes > steps) rig.panel.Release();
    };
    rig.panel.state.GRAT_LEVEL = 0;
    const long opens = rig.raw.opens;
    const auto t0 = Clock::now();
    const double cpu0 = ThreadCpuSeconds();
    rig.panel.Press(Arrow::GRAT_UP_COM);
    const HoldFigures figures{(ThreadCpuSeconds() - cpu0) * 1e6 / steps,
                              steps / std::chrono::duration<double>(Clock::now() - t0).count(),
                              rig.raw.opens - opens};
    Expect(rig, 2L * steps, "hold bytes missing at the far end");
    return figures;
}

// What the panel's count of a line costs a hold step: the step's two bytes counted as the raw
// path counts them (a pointer to the line's count, a sum and a store each), timed alone over
// many steps, with the compiler kept from merging them.
double CountingNsPerStep() {
    LineCount count;
    LineCount* line = &count;
    constexpr int kSteps = 20'000'000;
    const auto t0 = Clock::now();
    for (int i = 0; i < kSteps; ++i) {
        for (int byte = 0; byte < 2; ++byte) {
            asm volatile("" : "+r"(line));
            ++line->bytes;
            line->state = LineCount::State::Up;
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    Check(count.bytes == 2ULL * kSteps, "the counting lost bytes");
    return ns / kSteps;
}

void HoldSteps(Rig& rig, int steps) {
    const auto counted = [&rig]() -> uint64_t {
        const auto line = rig.panel.LineCounts().find(rig.far.path);
        return line == rig.panel.LineCounts().end() ? 0 : line->second.bytes;
    };
    const uint64_t before = counted();
    const HoldFigures hold = Hold(rig, steps);
    std::printf(
        "hold step (2 bytes, raw path)   %8.2f us of CPU   paced to %.0f steps/s, the line "
        "carries %.0f   goal <= 100 us\n",
        hold.cpu_us, hold.steps_per_s, kLineStepsPerSecond);
    Check(counted() - before == 2ULL * steps, "the line's count is not the hold's bytes");
    const double counting = CountingNsPerStep();
    std::printf(
        "  of which counting the line (metrics): %.2f ns a step = %.4f %% of the step's CPU\n",
        counting, counting / (hold.cpu_us * 1000) * 100);

    // The same bytes with an opening and a closing for every byte, for comparison.
    const int bytes = std::min(steps, 2000);
    const auto t1 = Clock::now();
    for (int i = 0; i < bytes; ++i) {
        rig.raw.Open(1);
        rig.raw.Write(100);
        rig.raw.Close();
    }
    const double per_byte = Micros(Clock::now() - t1).count() / bytes;
    Expect(rig, bytes, "single bytes missing at the far end");
    std::printf(
        "  for comparison, open+write+close a byte: %.2f us (a pty drains nothing; a "
        "UART's close waits for its line)\n",
        per_byte);
}

void OpensPerHold(Rig& rig, int holds) {
    const long opens_before = rig.raw.opens;
    int passes = 0;
    rig.window.on_events = [&] {
        if (++passes % 11 == 0) rig.panel.Release();  // ten steps a hold
    };
    for (int i = 0; i < holds; ++i) rig.panel.Press(Arrow::PHASE_CW_COM);
    Expect(rig, 20L * holds, "hold bytes missing at the far end");
    std::printf(
        "opens per hold of 10 steps       %8.2f                                       "
        "      goal 1\n",
        double(rig.raw.opens - opens_before) / holds);
}

void Transmission(Rig& rig, int runs) {
    // The pacing timer: a tick every 10 ms of the steady clock, as the window's timer gives.
    constexpr auto kTick = std::chrono::milliseconds(10);
    auto next = Clock::now() + kTick;
    long ticks = 0;
    rig.window.on_events = [&] {
        if (Clock::now() >= next) {
            next += kTick;
            ++ticks;
            rig.panel.Tick();
        }
    };
    rig.panel.state.GRAT_LEVEL = 128;
    rig.panel.state.SHIFT_LEVEL = 100;
    rig.panel.state.PHASE_LEVEL = 128;
    for (int16_t PanelState::*f :
         {&PanelState::SYN_STATE, &PanelState::CALIB_STATE, &PanelState::WFM_VECT_STATE,
          &PanelState::MIX_STATE, &PanelState::IN_AB_STATE, &PanelState::FILTER_STATE,
          &PanelState::VERT_GAIN_STATE, &PanelState::SWEEP_STATE, &PanelState::PHASE_GAIN_STATE,
          &PanelState::PERSISTANCE_STATE, &PanelState::PPM_VU_STATE, &PanelState::PAL_SW_STATE,
          &PanelState::AUDIO_STATE}) {
        rig.panel.state.*f = 1;
    }
    rig.panel.state.FORMAT_SELECT = 2;
    rig.panel.state.ON_OFF_STATE = 2;

    std::vector<double> ms;
    long ticks_used = 0;
    for (int i = 0; i < runs; ++i) {
        const long ticks_before = ticks;
        rig.panel.TICK_FLAG = false;
        const auto t0 = Clock::now();
        rig.panel.TransmitAll();
        ms.push_back(Millis(Clock::now() - t0).count());
        ticks_used = ticks - ticks_before;
        Expect(rig, 22, "the full state did not reach the far end");
    }
    std::sort(ms.begin(), ms.end());
    const double floor_ms = 15 * 10.0 + 22 * kByteMs;
    std::printf(
        "full-state transmission          %8.1f ms median (min %.1f, max %.1f), %ld ticks\n",
        ms[ms.size() / 2], ms.front(), ms.back(), ticks_used);
    std::printf(
        "  floor: 15 ticks x 10 ms + 22 bytes x %.3f ms = %.1f ms; goal within 10%% "
        "(<= %.1f ms)\n",
        kByteMs, floor_ms, floor_ms * 1.1);
    std::printf(
        "  a pty takes no line time: on a 9600-baud line add up to %.1f ms, less what "
        "overlaps the ticks\n",
        22 * kByteMs);
}

void PressLatency(Rig& rig, int presses) {
    rig.window.on_events = nullptr;
    std::vector<double> us;
    for (int i = 0; i < presses; ++i) {
        const long seen = rig.far.commands;  // every earlier byte has been decoded
        const auto t0 = Clock::now();
        rig.panel.Click(Control::SYN);
        const auto deadline = t0 + std::chrono::seconds(2);
        while (rig.far.commands == seen && Clock::now() < deadline) std::this_thread::yield();
        Check(rig.far.commands > seen, "a mode press never reached the decoder");
        const Clock::time_point at{Clock::duration(rig.far.last_command.load())};
        us.push_back(Micros(at - t0).count());
        Expect(rig, 2, "the command and its terminator did not reach the far end");
    }
    std::sort(us.begin(), us.end());
    std::printf(
        "mode press (SYNC) to its command at the decoder  %.0f us median, %.0f us "
        "worst of %d (+ %.2f ms line time on a real line)\n",
        us[us.size() / 2], us.back(), presses, kByteMs);
}

// A pseudo-terminal whose master is read at the line's rate.
struct PacedRig {
    explicit PacedRig(const std::filesystem::path& dir) : files(dir) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            std::perror("pseudo-terminal");
            std::exit(1);
        }
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        path = name;
        map.SetDevice(1, path);
        panel.state.PORT_NUMBER = 1;
        far = std::make_unique<test::PacedFarEnd>(master);
    }
    ~PacedRig() {
        far.reset();
        ::close(slave);
        ::close(master);
    }
    int master = -1, slave = -1;
    std::string path;  // the pseudo-terminal's own end, the device the panel writes to
    std::unique_ptr<test::PacedFarEnd> far;
    PortMap map;
    BenchWindow window;
    std::shared_ptr<NetSession> session = std::make_shared<NetSession>();
    PosixPortControl port{map, session};
    PosixRawDevice raw{map, session};
    RecordFiles files;
    Panel panel{window, port, raw, files};
};

// A hold of `hold_ms`, timed by the bytes' arrival at the far end.
void PacedHold(PacedRig& rig, int hold_ms) {
    const size_t before = rig.far->Bytes().size();
    rig.panel.state.PHASE_LEVEL = 0;
    const auto pressed = Clock::now();
    Clock::time_point released{};
    rig.window.on_events = [&] {
        if (released == Clock::time_point{} &&
            Clock::now() - pressed >= std::chrono::milliseconds(hold_ms)) {
            released = Clock::now();
            rig.panel.Release();
        }
    };
    rig.panel.Press(Arrow::PHASE_CCW_COM);  // up to 255, then on at the top
    // A quiet line long enough that a far end starved by a loaded machine has caught up; the
    // figures come from the bytes' own times.
    const auto bytes = rig.far->WaitQuiet(std::chrono::milliseconds(250));
    long after = 0;
    for (size_t i = before; i < bytes.size(); ++i) after += bytes[i].started > released ? 1 : 0;
    const double held_s = std::chrono::duration<double>(released - pressed).count();
    const double steps = (bytes.size() - before) / 2.0;
    std::printf(
        "hold on the line, %.1f s: %.0f steps = %.3f of the line's %.0f steps/s   goal >= 0.95\n",
        held_s, steps, steps / held_s / kLineStepsPerSecond, kLineStepsPerSecond);
    std::printf(
        "  bytes leaving after the release   %ld                                       goal <= 2\n",
        after);
    std::printf(
        "  release to a quiet line           %.2f ms                 goal <= 3 ms + one step %.2f "
        "ms\n",
        Millis(bytes.back().arrived - released).count(), 2 * kByteMs);
    Check(bytes.back().value == rig.panel.state.PHASE_LEVEL,
          "the hold ended off the panel's level");
}

void PacedTransmission(PacedRig& rig, int runs) {
    constexpr auto kTick = std::chrono::milliseconds(10);
    auto next = Clock::now() + kTick;
    rig.window.on_events = [&] {
        if (Clock::now() >= next) {
            next += kTick;
            rig.panel.Tick();
        }
    };
    rig.panel.state = PanelState{};
    for (auto field : kRecordOrder) rig.panel.state.*field = 1;
    rig.panel.state.GRAT_LEVEL = rig.panel.state.SHIFT_LEVEL = rig.panel.state.PHASE_LEVEL = 128;
    rig.panel.state.FORMAT_SELECT = 2;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const size_t before = rig.far->Bytes().size();
        rig.panel.TICK_FLAG = false;
        const auto t0 = Clock::now();
        next = t0 + kTick;  // the timer runs on; its next tick is up to one period away
        rig.panel.TransmitAll();
        rig.far->WaitCount(before + 22, std::chrono::seconds(5));
        const auto bytes = rig.far->WaitQuiet(std::chrono::milliseconds(30));
        Check(bytes.size() - before == 22, "the full state did not reach the paced far end");
        ms.push_back(Millis(bytes.back().arrived - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const double floor_ms = 15 * 10.0 + 22 * kByteMs;
    std::printf(
        "full-state transmission on the line  %.1f ms to the last byte's arrival, median of %d "
        "(max %.1f)\n  floor %.1f ms, goal <= %.1f ms (1.1 x floor)\n",
        ms[ms.size() / 2], runs, ms.back(), floor_ms, floor_ms * 1.1);
}

// A line that takes nothing: the far end stopped reading and the terminal's queue is full.
// The window may freeze for one write bound at most per operator action: measured as the
// longest time between two passes of the event queue (or the action's start or end).
void DeadLine(PacedRig& rig) {
    rig.far.reset();
    Clock::time_point last_pass;
    double longest = 0;
    const auto pass = [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double>(now - last_pass).count());
        last_pass = now;
    };
    rig.window.on_events = [&] {
        pass();
        rig.panel.Tick();
    };
    const long failures = g_failures;
    struct Action {
        const char* what;
        std::function<void()> run;
    } actions[] = {
        {"a held arrow (main window)", [&] { rig.panel.Press(Arrow::GRAT_UP_COM); }},
        {"a held arrow (calibration window)", [&] { rig.panel.Press(Arrow::LEFT_AUD_UP); }},
        {"a mode click", [&] { rig.panel.Click(Control::SYN); }},
        {"a memory recall's transmission", [&] { rig.panel.TransmitAll(); }},
    };
    std::printf("a dead line (nobody reads): longest freeze of the event loop, goal <= 2 s\n");
    for (const Action& a : actions) {
        test::FillLine(rig.map.Device(1));  // a timed-out close discards what was queued
        longest = 0;
        last_pass = Clock::now();
        a.run();
        pass();
        std::printf("  %-36s %.2f s\n", a.what, longest);
    }
    g_failures = failures;  // the failure reports are what a dead line must give
}

// ser2net as a child of this program: one connection on a free loopback port, its serial side
// on `device`. Stopped and waited for when the object goes.
class Ser2net {
public:
    static std::string Program() {
        for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
            if (::access(p, X_OK) == 0) return p;
        }
        return {};
    }

    Ser2net(const std::string& dir, bool rfc2217, const std::string& device) {
        const int port = test::FreeLoopbackPort();
        const std::string config = dir + "/ser2net.yaml";
        std::ofstream(config) << "connection: &bench\n  accepter: "
                              << (rfc2217 ? "telnet(rfc2217)," : "") << "tcp,127.0.0.1," << port
                              << "\n  connector: serialdev," << device << ",9600n81,local\n";
        std::string args[] = {Program(), "-n", "-u", "-c", config, "-P", dir + "/ser2net.pid"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                        args[4].data(), args[5].data(), args[6].data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        address = std::string(rfc2217 ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port);
        ok = pid_ > 0 && port != 0 && test::WaitForListener(port);
    }
    ~Ser2net() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string address;
    bool ok = false;

private:
    pid_t pid_ = -1;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What a network port costs: the session's connection (made by the first operation, with the
// option and the line set-up for RFC 2217 and the watch for a server that turns it away), then
// whole exchanges of two bytes on it, each taking and giving back the session.
void Exchanges(Rig& rig, int runs) {
    rig.port.session().End();
    const auto t0 = Clock::now();
    std::vector<double> exchange_us;
    try {
        rig.port.SetPortOpen(true);
        const double connect_us = Micros(Clock::now() - t0).count();
        rig.port.SetPortOpen(false);
        for (int i = 0; i < runs; ++i) {
            const auto t1 = Clock::now();
            rig.port.SetPortOpen(true);
            rig.port.Output(91);
            rig.port.Output(78);
            rig.port.SetPortOpen(false);
            exchange_us.push_back(Micros(Clock::now() - t1).count());
            Expect(rig, 2, "an exchange's bytes did not reach the far end");
        }
        std::printf(
            "  the session's connection     %8.0f us (once)   whole exchange of 2 bytes on it "
            "%6.0f us median, of %d   goal <= 2000 us\n",
            connect_us, Median(exchange_us), runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failure: %s\n", e.what());
        ++g_failures;
        rig.port.SetPortOpen(false);
    }
}

// The connections of a session of start-up, nine clicks, a hold and a memory recall.
void Connections(Rig& rig) {
    rig.port.session().End();
    PanelState state = rig.panel.state;
    state.PORT_NUMBER = 1;
    rig.files.WriteRecord(kSettingsFile, state);
    rig.files.WriteRecord(MemoryFile(1), state);
    rig.files.WriteGains(AudioGains{100, 100});
    int passes = 0;
    rig.window.on_events = [&] {
        rig.panel.Tick();
        if (++passes % 300 == 0) rig.panel.Release();
    };
    const uint64_t before = rig.port.session().connections();
    rig.panel.StartUp();
    for (int i = 0; i < 9; ++i) rig.panel.Click(Control::SYN);
    rig.panel.Press(Arrow::GRAT_UP_COM);
    rig.panel.RecallMemory(1);
    std::printf(
        "  connections in a session of start-up, 9 clicks, a hold and a recall: %llu"
        "   goal 1\n",
        static_cast<unsigned long long>(rig.port.session().connections() - before));
    rig.window.on_events = nullptr;
    // The session's bytes are not counted one by one: once the far end is quiet, it has them.
    rig.port.session().End();
    for (long seen = -1; seen != rig.far.bytes;) {
        seen = rig.far.bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    rig.sent = rig.far.bytes;
}

void Network(Rig& rig, const std::string& dir, bool quick) {
    if (Ser2net::Program().empty()) {
        std::printf("\nser2net is not installed: no figures through a terminal server\n");
        return;
    }
    for (bool rfc2217 : {false, true}) {
        Ser2net server(dir, rfc2217, rig.far.path);
        if (!server.ok) {
            std::fprintf(stderr, "failure: ser2net did not start\n");
            ++g_failures;
            continue;
        }
        std::printf("\nthrough ser2net on loopback, %s (%s)\n",
                    rfc2217 ? "Telnet with COM-PORT-OPTION" : "raw TCP", server.address.c_str());
        rig.map.SetDevice(1, server.address);
        Exchanges(rig, quick ? 3 : 100);
        std::printf("  ");
        PressLatency(rig, quick ? 3 : 200);
        Connections(rig);  // and the session ends, before the server goes
    }
    rig.map.SetDevice(1, rig.far.path);
}

// The same paced line behind ser2net: the hold as the far end receives it, raw and RFC 2217.
void PacedNetHolds(PacedRig& rig, const std::string& dir, int hold_ms) {
    if (Ser2net::Program().empty()) return;
    for (bool rfc2217 : {false, true}) {
        Ser2net server(dir, rfc2217, rig.path);
        if (!server.ok) {
            std::fprintf(stderr, "failure: ser2net did not start\n");
            ++g_failures;
            continue;
        }
        std::printf("through ser2net on loopback, %s: ",
                    rfc2217 ? "Telnet with COM-PORT-OPTION" : "raw TCP");
        rig.map.SetDevice(1, server.address);
        // The session's connection is made once a run, by the first operation: not in the hold.
        rig.port.SetPortOpen(true);
        rig.port.SetPortOpen(false);
        PacedHold(rig, hold_ms);
        rig.port.session().End();  // before the server goes
    }
    rig.map.SetDevice(1, rig.path);
}

// Resident memory of this process in kB: the current (VmRSS) or the peak (VmHWM) since the
// last reset of the peak.
long MemoryKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    long kb = -1;
    while (status >> word) {
        if (word == key) {
            status >> kb;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    return kb;
}

// Servers that send without end, each kind, against the panel's operations: the longest
// freeze of the event loop (goal: at most the 2 s write bound) and how much the peak memory
// grew (goal: a small fixed amount), shut-down included.
void Floods(const std::string& dir) {
    std::printf(
        "\nservers that send without end: longest freeze of the event loop (goal <= 2 s) "
        "and peak memory growth\n");
    std::printf("  %-28s %10s %10s %10s %10s %10s\n", "", "start-up", "click", "hold", "shut-down",
                "memory");
    const long failures = g_failures;
    for (const test::Flood& flood : test::Floods()) {
        test::FloodServer server(flood);
        PortMap map;
        map.SetDevice(1, server.Address());
        RecordFiles files{dir};
        BenchWindow window;
        window.quiet = true;
        const auto session = std::make_shared<NetSession>();
        auto port = std::make_unique<PosixPortControl>(map, session);
        auto raw = std::make_unique<PosixRawDevice>(map, session);
        Panel panel{window, *port, *raw, files};
        PanelState state;
        state.PORT_NUMBER = 1;
        files.WriteRecord(kSettingsFile, state);
        files.WriteGains(AudioGains{100, 100});
        Clock::time_point last_pass;
        double longest = 0;
        int passes = 0;
        const auto pass = [&] {
            const auto now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double>(now - last_pass).count());
            last_pass = now;
        };
        window.on_events = [&] {
            pass();
            panel.Tick();
            if (++passes % 500 == 0) panel.Release();
        };
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long rss = MemoryKb("VmRSS:");
        double freeze[4];
        const std::function<void()> operations[] = {
            [&] { panel.StartUp(); },
            [&] { panel.Click(Control::SYN); },
            [&] { panel.Press(Arrow::GRAT_UP_COM); },
            [&] {
                panel.ShutDown();
                raw.reset();
                port.reset();  // the last of the two paths: the session ends
            },
        };
        for (int i = 0; i < 4; ++i) {
            longest = 0;
            last_pass = Clock::now();
            operations[i]();
            pass();
            freeze[i] = longest;
        }
        std::printf("  %-28s %8.2f s %8.2f s %8.2f s %8.2f s %7ld kB\n", flood.what, freeze[0],
                    freeze[1], freeze[2], freeze[3], MemoryKb("VmHWM:") - rss);
    }
    g_failures = failures;  // the failure reports are what a flood must give
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    std::string dir = (std::filesystem::temp_directory_path() / "telvis-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    {
        Rig rig(dir);
        std::printf("serial_bench%s: far end a pseudo-terminal, %s\n", quick ? " --quick" : "",
                    rig.far.path.c_str());
        HoldSteps(rig, quick ? 100 : 2000);
        OpensPerHold(rig, quick ? 5 : 100);
        Transmission(rig, quick ? 1 : 10);
        PressLatency(rig, quick ? 5 : 200);
        Network(rig, dir, quick);
    }
    {
        PacedRig rig(dir);
        std::printf("\nfar end taking 960 bytes/s (9600 baud 8N1)\n");
        PacedHold(rig, quick ? 200 : 2000);
        PacedTransmission(rig, quick ? 1 : 10);
        PacedNetHolds(rig, dir, quick ? 200 : 2000);
        if (!quick) DeadLine(rig);  // the far end goes: last
    }
    if (!quick) Floods(dir);
    std::filesystem::remove_all(dir);
    return g_failures == 0 ? 0 : 1;
}
