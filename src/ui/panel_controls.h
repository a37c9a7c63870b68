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
    // A status box is for reading: it keeps its place in the focus order, but typing or
    // pasting into it would show the operator a state the instrument was never told.
    explicit StatusBoxEdit(QWidget* parent = nullptr) : QLineEdit(parent) { setReadOnly(true); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The raised (or, held, sunken) edge of a panel button or an arrow, one pixel wide.
void DrawRaisedEdge(QPainter& painter, const QRect& rect, bool sunken);

}  // namespace telvis::ui
