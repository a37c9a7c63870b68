// A picture button that acts while held: a raised grey square with an outlined triangle. The
// press of any mouse button runs the press action, which may run a nested loop and return only
// at the release; the release of any mouse button runs the release action.
#pragma once

#include <QWidget>
#include <functional>

#include "ui/panel_layout.h"

namespace telvis::ui {

class ArrowButton : public QWidget {
public:
    using Direction = ArrowDirection;

    ArrowButton(Direction direction, QWidget* parent = nullptr);

    void OnPress(std::function<void()> action) { on_press_ = std::move(action); }
    void OnRelease(std::function<void()> action) { on_release_ = std::move(action); }
    bool Held() const { return held_; }
    Direction direction() const { return direction_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void EndHold();

    Direction direction_;
    bool held_ = false;
    std::function<void()> on_press_;
    std::function<void()> on_release_;
};

}  // namespace telvis::ui

namespace telvis {
enum class Arrow;
}  // namespace telvis

namespace telvis::ui {
class OperationQueue;
// An arrow wired to the panel's queue: its press runs the hold loop (when its turn comes), its
// release ends it.
ArrowButton* PanelArrow(OperationQueue& queue, Arrow arrow, ArrowButton::Direction direction,
                        QWidget* parent);
}  // namespace telvis::ui
