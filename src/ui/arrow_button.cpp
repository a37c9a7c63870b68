#include "ui/arrow_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include "ui/look.h"

namespace telvis::ui {

ArrowButton::ArrowButton(Direction direction, QWidget* parent)
    : QWidget(parent), direction_(direction) {
    setFocusPolicy(Qt::StrongFocus);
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
    if (held_) return;  // a second mouse button on a held arrow starts nothing new
    held_ = true;
    update();
    if (on_press_) on_press_();  // returns when the hold ends
    held_ = false;
    update();
}

void ArrowButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    EndHold();
}

void ArrowButton::hideEvent(QHideEvent* event) {
    // A hidden arrow never sees its release, so its window closing ends the hold.
    EndHold();
    QWidget::hideEvent(event);
}

void ArrowButton::EndHold() {
    // Also when the press is still waiting its turn (the press action has already returned):
    // the release then drops it.
    if (on_release_) on_release_();
}

}  // namespace telvis::ui

#include "ui/operation_queue.h"

namespace telvis::ui {

ArrowButton* PanelArrow(OperationQueue& queue, Arrow arrow, ArrowButton::Direction direction,
                        QWidget* parent) {
    auto* button = new ArrowButton(direction, parent);
    button->OnPress([&queue, arrow] { queue.Enqueue(Origin::Window, Action::Pressed(arrow)); });
    button->OnRelease([&queue] { queue.Release(Origin::Window); });
    return button;
}

}  // namespace telvis::ui
