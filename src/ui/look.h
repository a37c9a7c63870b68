// How the panel looks: twips to pixels, the panel font, the named colours and our icons.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRect>

#include "face/panel_layout.h"

class QPainter;
class QWidget;

namespace telvis::ui {

// Places and sizes are kept in twips (1440 to the inch): 15 twips make one pixel at 96 logical
// DPI, and the mapping follows the screen's logical DPI so the panel keeps its proportions.
class Twips {
public:
    explicit Twips(double logical_dpi = 96.0) : dpi_(logical_dpi) {}
    static Twips For(const QWidget* widget);  // the DPI of the screen the widget is on
    int operator()(int twips) const;
    QRect Rect(int left, int top, int width, int height) const;
    QSize Size(int width, int height) const;

private:
    double dpi_;
};

// The panel's colours, as the face has them.
inline QColor ToQColor(const face::Rgb& rgb) {
    return QColor(rgb.r, rgb.g, rgb.b);
}
inline const QColor kTeal = ToQColor(face::kFrameColour);
inline const QColor kYellow = ToQColor(face::kYellow);
inline const QColor kLightCyan = ToQColor(face::kCalibrationColour);
inline const QColor kDarkGreen = ToQColor(face::kHelpColour);

// "MS Sans Serif" 8.25 pt bold where the font is installed, else the platform's sans serif.
QFont PanelFont();

// Sets the back colour a widget paints itself with (window, button and text box roles).
void SetBackColour(QWidget* widget, const QColor& colour);

// The mark of the control that has the keyboard focus: a black outline two pixels wide just
// inside `rect`, plain on every back colour of the panel (grey, yellow, cyan, the status colours)
// and drawn whether the focus came by mouse, by Tab or at the window's opening.
void DrawFocusMarker(QPainter& painter, const QRect& rect);

// The panel's windows have a fixed size: their title bars offer minimise and close, no maximise.
void OfferNoMaximise(QWidget* window);

// The width a top-level window needs for its title bar to show `title` whole: the title in a
// bold font a little larger than the program's, plus room for the window manager's icon and
// buttons. Message boxes are made at least this wide.
int TitleBarWidth(const QString& title);

QIcon ProgramIcon();      // the program's own, as the desktop shows it
QIcon ExclamationIcon();  // the calibration window: a yellow disc with a black "!"
QIcon BookIcon();         // the help window: an open book

}  // namespace telvis::ui
