// The one queue of the operator's actions (ActionQueue) on Qt's event loop, telling its
// changes and answers as signals too, for the surfaces that connect to them.
#pragma once

#include <QObject>

#include "run/qt_event_loop.h"
#include "runcore/action_queue.h"

namespace telvis::ui {

namespace detail {
// Made before the queue that runs on it.
struct QtLoopHolder {
    QtEventLoop qt_loop_;
};
}  // namespace detail

class OperationQueue : public QObject, private detail::QtLoopHolder, public ActionQueue {
    Q_OBJECT

public:
    explicit OperationQueue(Panel& panel, QObject* parent = nullptr);

signals:
    void changed();
    void finished(quint64 id, const telvis::Outcome& outcome);
};

}  // namespace telvis::ui
