#include "ui/arrow_button.h"

#include <QAccessibleWidget>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QToolTip>

#include "ui/look.h"

namespace telvis::ui {

namespace {

// What assistive technology sees of an arrow: a button, pressed while held, whose press
// action makes one step.
class ArrowAccessible : public QAccessibleWidget {
public:
    explicit ArrowAccessible(ArrowButton* arrow) : QAccessibleWidget(arrow, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = Arrow()->Held();
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            Arrow()->Tap();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    ArrowButton* Arrow() const { return static_cast<ArrowButton*>(widget()); }
};

QAccessibleInterface* ArrowAccessibleFactory(const QString&, QObject* object) {
    auto* arrow = dynamic_cast<ArrowButton*>(object);
    return arrow ? new ArrowAccessible(arrow) : nullptr;
}

}  // namespace

ArrowButton::ArrowButton(Direction direction, QWidget* parent)
    : QWidget(parent), direction_(direction) {
    static const bool accessible = [] {
        QAccessible::installFactory(&ArrowAccessibleFactory);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    key_hold_timer_.setSingleShot(true);
    key_hold_timer_.setInterval(kKeyHoldDelay);
    connect(&key_hold_timer_, &QTimer::timeout, this, [this] { KeyHold(); });
}

void ArrowButton::ShowLevel(std::function<QString()> describe) {
    level_ = std::move(describe);
    level_shown_.clear();
    RefreshLevel();
}

void ArrowButton::RefreshLevel() {
    if (!level_) return;
    const QString text = level_();
    if (text == level_shown_) return;
    level_shown_ = text;
    setToolTip(text);
    setAccessibleDescription(text);
    // A tooltip on screen follows the level while the arrow is held.
    if (QToolTip::isVisible() && underMouse()) QToolTip::showText(QCursor::pos(), text, this);
}

void ArrowButton::Tap() {
    if (held_) return;
    if (on_tap_) on_tap_();
    RefreshLevel();
}

bool ArrowButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) RefreshLevel();
    return QWidget::event(event);
}

QSize ArrowButton::sizeHint() const {
    return QSize(33, 33);
}

void ArrowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillRect(rect(), QColor(192, 192, 192));
    // Light top-left and dark bottom-right edges make it raised; held, they swap.
    const QColor light = held_ ? QColor(64, 64, 64) : Qt::white;
    const QColor dark = held_ ? Qt::white : QColor(64, 64, 64);
    p.setPen(QPen(light, 2));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(QPen(dark, 2));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());

    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = r.center() + (held_ ? QPointF(1, 1) : QPointF(0, 0));
    const double s = r.width() * 0.28;
    QPolygonF tri;
    switch (direction_) {
        case Direction::Up:
            tri << QPointF(c.x(), c.y() - s) << QPointF(c.x() + s, c.y() + s * 0.7)
                << QPointF(c.x() - s, c.y() + s * 0.7);
            break;
        case Direction::Down:
            tri << QPointF(c.x(), c.y() + s) << QPointF(c.x() + s, c.y() - s * 0.7)
                << QPointF(c.x() - s, c.y() - s * 0.7);
            break;
        case Direction::Left:
            tri << QPointF(c.x() - s, c.y()) << QPointF(c.x() + s * 0.7, c.y() - s)
                << QPointF(c.x() + s * 0.7, c.y() + s);
            break;
        case Direction::Right:
            tri << QPointF(c.x() + s, c.y()) << QPointF(c.x() - s * 0.7, c.y() - s)
                << QPointF(c.x() - s * 0.7, c.y() + s);
            break;
    }
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(tri);
    if (hasFocus()) DrawFocusMarker(p, rect());
}

void ArrowButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    Hold();
}

void ArrowButton::Hold() {
    if (held_) return;  // a second button or key on a held arrow starts nothing new
    held_ = true;
    update();
    // Handed to the queue: the hold runs from the event loop, and this arrow's release (which
    // the mouse's grab brings here wherever it happens) ends it or drops it unbegun.
    if (on_press_) on_press_();
}

bool ArrowButton::IsStepKey(int key) const {
    switch (direction_) {
        case Direction::Up:
            return key == Qt::Key_Space || key == Qt::Key_Up;
        case Direction::Down:
            return key == Qt::Key_Space || key == Qt::Key_Down;
        case Direction::Left:
            return key == Qt::Key_Space || key == Qt::Key_Left;
        case Direction::Right:
            return key == Qt::Key_Space || key == Qt::Key_Right;
    }
    return false;
}

void ArrowButton::keyPressEvent(QKeyEvent* event) {
    const auto chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (!IsStepKey(event->key()) || (event->modifiers() & chords)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat()) {
        // The key is still down: its first repeat starts the hold, later ones add nothing.
        if (event->key() == key_) KeyHold();
        return;
    }
    if (key_ != 0 || held_) return;  // one key at a time, and none during a mouse hold
    key_ = event->key();
    key_held_ = false;
    Tap();
    if (key_ != 0) key_hold_timer_.start();
}

void ArrowButton::KeyHold() {
    key_hold_timer_.stop();
    if (key_ == 0 || key_held_) return;
    key_held_ = true;
    Hold();  // returns at the key's release
}

void ArrowButton::keyReleaseEvent(QKeyEvent* event) {
    if (!IsStepKey(event->key())) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // An auto-repeat comes as a release and a press: only the last, real release counts.
    if (!event->isAutoRepeat() && event->key() == key_) LetGoOfKey();
}

void ArrowButton::focusOutEvent(QFocusEvent* event) {
    // The key's release would go to the control that has the focus now.
    LetGoOfKey();
    QWidget::focusOutEvent(event);
}

void ArrowButton::LetGoOfKey() {
    if (key_ == 0) return;
    key_ = 0;
    key_hold_timer_.stop();
    EndHold();
}

void ArrowButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    EndHold();
}

void ArrowButton::hideEvent(QHideEvent* event) {
    // A hidden arrow never sees its release, so its window closing ends the hold.
    LetGoOfKey();
    EndHold();
    QWidget::hideEvent(event);
}

void ArrowButton::EndHold() {
    // Also when the press is still waiting its turn: the release then drops it.
    if (on_release_) on_release_();
    if (!held_) return;
    held_ = false;
    update();
    RefreshLevel();
}

}  // namespace telvis::ui

#include "panel/controls.h"
#include "run/operation_queue.h"

namespace telvis::ui {

namespace {

// The arrow's name in the layout, by which the table of accessible texts knows it.
const face::AccessibleText& AboutArrow(Arrow arrow) {
    for (auto parts : {face::PanelParts(), face::CalibrationParts()}) {
        for (const face::LayoutPart& part : parts) {
            if (part.kind == face::PartKind::Arrow && part.arrow == arrow) {
                return *face::AccessibleTextOf(part.name);
            }
        }
    }
    static const face::AccessibleText none{"", ""};
    return none;
}

}  // namespace

ArrowButton* PanelArrow(OperationQueue& queue, Arrow arrow, ArrowButton::Direction direction,
                        QWidget* parent) {
    auto* button = new ArrowButton(direction, parent);
    button->OnPress([&queue, arrow] { queue.Enqueue(Origin::Window, Action::Pressed(arrow)); });
    button->OnRelease([&queue] { queue.Release(Origin::Window); });
    button->OnTap([&queue, arrow] { queue.Enqueue(Origin::Window, Action::Tapped(arrow)); });
    Panel& panel = queue.panel();
    const face::AccessibleText& about = AboutArrow(arrow);
    button->setAccessibleName(QString::fromLatin1(about.name));
    if (about.level != nullptr) {
        button->ShowLevel([&panel, &about, arrow] {
            return QString::fromStdString(
                face::LevelDescription(about, face::ArrowLevel(panel, arrow)));
        });
    } else {
        button->setToolTip(QString::fromLatin1(about.name));
    }
    return button;
}

}  // namespace telvis::ui
