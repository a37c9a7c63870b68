/*
 * Paints the panel's own buttons and status boxes: a flat fill with a one-pixel edge that looks
 * raised, or sunken while pressed, then the shared focus outline from look on top, drawn last so
 * nothing covers it.
 */
#include "ui/panel_controls.h"

#include <QPainter>

#include "ui/look.h"

namespace telvis::ui {

// Swapping the two colours turns the raised edge into a sunken one: white at top-left and dark
// grey at bottom-right when raised.
void DrawRaisedEdge(QPainter& painter, const QRect& rect, bool sunken) {
    const QColor light = sunken ? QColor(64, 64, 64) : QColor(Qt::white);
    const QColor dark = sunken ? QColor(Qt::white) : QColor(64, 64, 64);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The half-pixel inset centres each 1-px line on a pixel, so a 100-wide rect draws at x 0.5
    // and 99.5, its outermost columns.
    const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(light, 1));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(QPen(dark, 1));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    painter.restore();
}

void PanelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool sunken = isDown();
    p.fillRect(rect(), palette().color(QPalette::Button));
    DrawRaisedEdge(p, rect(), sunken);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.setFont(font());
    // The caption moves one pixel right and down while pressed, to go with the sunken edge.
    p.drawText(rect().translated(sunken ? QPoint(1, 1) : QPoint()), Qt::AlignCenter, text());
    if (hasFocus()) DrawFocusMarker(p, rect());
}

void StatusBoxEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (hasFocus()) {
        QPainter p(this);
        DrawFocusMarker(p, rect());
    }
}

}  // namespace telvis::ui
