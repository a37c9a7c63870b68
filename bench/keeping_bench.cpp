// What keeping the records current costs the disk: the writes of the settings record in a busy
// minute of an operator (clicks, holds of the arrows, pauses), and in an idle one, by the rule
// the program keeps them by, run in simulated time (a minute takes no time). Seeded: the same
// seed gives the same minute. Prints figures; asserts nothing.
//     keeping_bench [--seed N] [--minutes N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "panel/keeping_times.h"

namespace {

using telvis::KeepingTimes;
using Clock = KeepingTimes::Clock;
using namespace std::chrono_literals;

struct Minute {
    int clicks = 0;
    int holds = 0;
    Clock::duration held{};
    int writes = 0;
};

// One operator's `length` of work: an action every 0.2 to 3 s, a third of them holds of 0.3
// to 2 s that change a level every 10 ms; the program looks when its timer says, as it does.
Minute Simulate(unsigned seed, Clock::duration length, bool idle) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_ms(200, 3000);
    std::uniform_int_distribution<int> hold_ms(300, 2000);
    std::bernoulli_distribution is_hold(1.0 / 3);
    KeepingTimes times;
    Minute minute;
    const Clock::time_point start{};
    Clock::time_point now = start;
    Clock::time_point busy_until = start;
    constexpr Clock::time_point kNever = Clock::time_point::max();
    Clock::time_point look = kNever;  // when the program's timer fires
    Clock::time_point next_action = idle ? start + length : start + 1s;
    auto changed = [&](Clock::time_point at) {
        times.Changed(at);
        look = at + times.Wait(at, false).value_or(0ms);
    };
    while (now < start + length) {
        now = std::min(look, next_action);
        if (now == look) {
            look = kNever;
            if (!times.Owed()) continue;
            if (const auto wait = times.Wait(now, now < busy_until)) {
                look = now + *wait;
            } else {
                ++minute.writes;
                times.Kept(now);
            }
            continue;
        }
        if (now >= start + length) break;
        if (is_hold(random)) {
            const auto hold = std::chrono::milliseconds(hold_ms(random));
            ++minute.holds;
            minute.held += hold;
            busy_until = now + hold;
            for (auto t = now; t < busy_until; t += 10ms) changed(t);
        } else {
            ++minute.clicks;
            busy_until = now + 20ms;
            changed(now);
        }
        next_action = busy_until + std::chrono::milliseconds(pause_ms(random));
    }
    return minute;
}

}  // namespace

int main(int argc, char* argv[]) {
    unsigned seed = 1;
    int minutes = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::max(1, std::atoi(argv[i + 1]));
    }
    const auto length = std::chrono::minutes(minutes);
    const Minute busy = Simulate(seed, length, false);
    const Minute idle = Simulate(seed, length, true);
    std::printf("keeping the records current, %d simulated minute(s), seed %u\n", minutes, seed);
    std::printf(
        "  busy operator: %d clicks, %d holds (%.1f s held): %d writes of the settings "
        "record (%.1f a minute)\n",
        busy.clicks, busy.holds, std::chrono::duration<double>(busy.held).count(), busy.writes,
        static_cast<double>(busy.writes) / minutes);
    std::printf("  idle panel: %d writes\n", idle.writes);
    return 0;
}
