// When the records are written between start-up and shut-down, so that a crash, a kill or a
// power cut loses no setup: once a change has settled (kSettle with no further change, or
// kLongest after the first change not yet written, for an operator who never pauses), never
// while an operation runs (its owner looks again once it has ended), and never twice within
// kGap. Time is given, never read: a program arms its own timer for Due(), and a test runs a
// busy minute in no time.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace telvis {

class KeepingTimes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSettle{1500};
    static constexpr std::chrono::milliseconds kLongest{5000};
    static constexpr std::chrono::milliseconds kGap{1000};
    static constexpr std::chrono::milliseconds kBusyLook{250};

    // A change the records do not hold yet, seen at `now`.
    void Changed(Clock::time_point now) {
        if (!owed_) first_ = now;
        owed_ = true;
        last_ = now;
    }
    bool Owed() const { return owed_; }
    // When to write what is owed.
    Clock::time_point Due() const {
        return std::max(std::min(last_ + kSettle, first_ + kLongest), written_ + kGap);
    }
    // At `now`, what is owed is written (nothing), or looked at again after the wait returned;
    // while `busy` (an operation runs) never sooner than kBusyLook.
    std::optional<std::chrono::milliseconds> Wait(Clock::time_point now, bool busy) const {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(Due() - now);
        if (!busy && wait.count() <= 0) return std::nullopt;
        return std::max(wait, busy ? kBusyLook : std::chrono::milliseconds(0));
    }
    // Written at `now`: nothing is owed until the next change.
    void Kept(Clock::time_point now) {
        owed_ = false;
        written_ = now;
    }
    // Nothing is owed any more (the change was undone, or shut-down wrote it).
    void Forget() { owed_ = false; }

private:
    bool owed_ = false;
    Clock::time_point first_{};  // the first change not yet written
    Clock::time_point last_{};   // and the last
    Clock::time_point written_{};
};

}  // namespace telvis
