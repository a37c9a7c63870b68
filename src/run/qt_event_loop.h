// The run's event loop on Qt's: a call posted to the next pass of the thread's loop, and
// single-shot QTimers.
#pragma once

#include <QObject>
#include <QTimer>

#include "runcore/event_loop.h"

namespace telvis::ui {

class QtEventLoop : public EventLoop {
public:
    void Post(std::function<void()> call) override;
    std::unique_ptr<Timer> MakeTimer(std::function<void()> fire, bool precise = false) override;

private:
    QObject context_;  // what was posted and not yet run goes with it
};

}  // namespace telvis::ui
