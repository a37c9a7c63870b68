// The panel's buttons and status boxes. A button paints itself flat in exactly its back colour
// (the platform's styles shade buttons with a gradient, which turns the yellow IN A/B pale) with
// a raised edge like the arrows; both mark the keyboard focus plainly (DrawFocusMarker).
#pragma once

#include <QLineEdit>
#include <QPushButton>

namespace telvis::ui {

class PanelButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class StatusBoxEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The raised (or, held, sunken) edge of a panel button or an arrow, one pixel wide.
void DrawRaisedEdge(QPainter& painter, const QRect& rect, bool sunken);

}  // namespace telvis::ui
