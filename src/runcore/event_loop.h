// What the run asks of a program's event loop, and all it asks: a call made from the loop's
// next pass, and a single-shot timer. Each program answers it with its own loop (Qt's, the
// Windows message loop); the run's rules stand on nothing else.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace telvis {

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Calls `call` from the loop's next pass, never inside this call.
    virtual void Post(std::function<void()> call) = 0;

    // A single-shot timer whose callback runs from the loop; a new Start re-arms it.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void Start(std::chrono::milliseconds after) = 0;
        virtual void Stop() = 0;
        virtual bool Active() const = 0;
    };
    // `precise`: the timer may not fire early by the coarse timers' slack (a timed hold's end).
    virtual std::unique_ptr<Timer> MakeTimer(std::function<void()> fire, bool precise = false) = 0;
};

}  // namespace telvis
