/*
 * Adapts Qt to the run's EventLoop: a posted call becomes a queued invocation on a private
 * QObject, and each timer is a one-shot QTimer.
 */
#include "run/qt_event_loop.h"

namespace telvis::ui {

namespace {

class QtTimer : public EventLoop::Timer {
public:
    QtTimer(std::function<void()> fire, bool precise) {
        // Single-shot: each Start arms one firing, and restarting an active timer moves its
        // deadline.
        timer_.setSingleShot(true);
        if (precise) timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
    }
    void Start(std::chrono::milliseconds after) override {
        timer_.start(static_cast<int>(after.count()));
    }
    void Stop() override { timer_.stop(); }
    bool Active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

}  // namespace

void QtEventLoop::Post(std::function<void()> call) {
    // Queued, so the call runs on a later pass of the context object's thread loop, never inside
    // Post itself.
    QMetaObject::invokeMethod(&context_, std::move(call), Qt::QueuedConnection);
}

std::unique_ptr<EventLoop::Timer> QtEventLoop::MakeTimer(std::function<void()> fire, bool precise) {
    return std::make_unique<QtTimer>(std::move(fire), precise);
}

}  // namespace telvis::ui
