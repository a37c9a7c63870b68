// A picture button that acts while held: a raised grey square with an outlined triangle. The
// press of any mouse button runs the press action (which hands the hold to the queue and
// returns), and the arrow shows itself held until the release of any mouse button, which runs
// the release action.
//
// From the keyboard, Space or the cursor key of the arrow's direction makes one step (the tap
// action) at its press. Kept down, the key starts a hold at its first auto-repeat, or after
// kKeyHoldDelay on a keyboard that does not repeat, and the key's release ends it; the key's
// further auto-repeats add nothing. Assistive technology sees a button whose press action is a
// tap, named by setAccessibleName, described by the level it moves.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "face/panel_layout.h"

namespace telvis::ui {

class ArrowButton : public QWidget {
public:
    using Direction = face::ArrowDirection;
    static constexpr int kKeyHoldDelay = 500;  // ms, about a keyboard's own repeat delay

    ArrowButton(Direction direction, QWidget* parent = nullptr);

    void OnPress(std::function<void()> action) { on_press_ = std::move(action); }
    void OnRelease(std::function<void()> action) { on_release_ = std::move(action); }
    void OnTap(std::function<void()> action) { on_tap_ = std::move(action); }
    // The level the arrow moves, shown in its tooltip and accessible description as `describe`
    // tells it ("GRATICULE 12 of 255"), and kept current by RefreshLevel.
    void ShowLevel(std::function<QString()> describe);
    void RefreshLevel();
    void Tap();  // one step, as a key's press makes it
    bool Held() const { return held_; }
    Direction direction() const { return direction_; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool IsStepKey(int key) const;
    void Hold();  // runs the press action; held until EndHold
    void KeyHold();
    void LetGoOfKey();
    void EndHold();

    Direction direction_;
    bool held_ = false;
    int key_ = 0;            // the step key that is down, 0 when none
    bool key_held_ = false;  // that key has started its hold already
    QTimer key_hold_timer_;
    std::function<void()> on_press_;
    std::function<void()> on_release_;
    std::function<void()> on_tap_;
    std::function<QString()> level_;
    QString level_shown_;
};

}  // namespace telvis::ui

namespace telvis {
enum class Arrow;
}  // namespace telvis

namespace telvis::ui {
class OperationQueue;
// An arrow wired to the panel's queue: its press runs the hold loop (when its turn comes), its
// release ends it, a tap makes one step; named by what it does, and showing the level it moves.
ArrowButton* PanelArrow(OperationQueue& queue, Arrow arrow, ArrowButton::Direction direction,
                        QWidget* parent);
}  // namespace telvis::ui
