/*
 * Re-emits the action queue's change and finish callbacks as Qt signals, with the queue running on
 * a Qt loop.
 */
#include "run/operation_queue.h"

namespace telvis::ui {

// The loop holder base is listed before ActionQueue, so qt_loop_ is built before the queue
// receives it.
OperationQueue::OperationQueue(Panel& panel, QObject* parent)
    : QObject(parent), ActionQueue(panel, qt_loop_) {
    OnChanged([this] { emit changed(); });
    OnFinished([this](Id id, const Outcome& outcome) { emit finished(id, outcome); });
}

}  // namespace telvis::ui
