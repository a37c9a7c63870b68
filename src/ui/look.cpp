#include "ui/look.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cmath>

// The icon's resources, named so that a static link keeps them (outside any namespace, as
// Qt's macro needs).
static void InitProgramIcon() {
    Q_INIT_RESOURCE(program_icon);
}

namespace telvis::ui {

Twips Twips::For(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : nullptr;
    return Twips(screen ? screen->logicalDotsPerInch() : 96.0);
}

int Twips::operator()(int twips) const {
    return static_cast<int>(std::lround(twips * dpi_ / 1440.0));
}

QRect Twips::Rect(int left, int top, int width, int height) const {
    return QRect((*this)(left), (*this)(top), (*this)(width), (*this)(height));
}

QSize Twips::Size(int width, int height) const {
    return QSize((*this)(width), (*this)(height));
}

QFont PanelFont() {
    QFont font;
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))) {
        font = QFont(QStringLiteral("MS Sans Serif"));
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

void SetBackColour(QWidget* widget, const QColor& colour) {
    // Only the widget's own role: children (buttons and boxes in a frame) keep their colours.
    QPalette::ColorRole role = QPalette::Window;
    if (qobject_cast<QAbstractButton*>(widget)) role = QPalette::Button;
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractScrollArea*>(widget)) {
        role = QPalette::Base;
    }
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
    if (role == QPalette::Window) widget->setAutoFillBackground(true);
}

void DrawFocusMarker(QPainter& painter, const QRect& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // A 2-wide pen straddles its line: at 1 px in it covers the two outermost pixel rows.
    painter.drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
    painter.restore();
}

void OfferNoMaximise(QWidget* window) {
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
}

int TitleBarWidth(const QString& title) {
    // Window managers draw titles in their own font, usually bold and a little larger than an
    // application's; 1.25 times the program's font, bold, covers the common ones.
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    const int text = QFontMetrics(font).horizontalAdvance(title);
    // The window icon on the left and minimise, maximise and close on the right, each about a
    // line high, with margins.
    const int line = QFontMetrics(font).height();
    return text + 6 * line;
}

namespace {

// Each icon is drawn on a 64 px canvas and handed to QIcon, which scales it down as needed.
template <typename Draw>
QIcon Drawn(Draw draw) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    return QIcon(pixmap);
}

void YellowDisc(QPainter& p) {
    p.setPen(QPen(Qt::black, 3));
    p.setBrush(kYellow);
    p.drawEllipse(QRectF(3, 3, 58, 58));
}

}  // namespace

QIcon ProgramIcon() {
    InitProgramIcon();
    QIcon icon;
    for (const char* size : {"48x48", "64x64", "128x128"})
        icon.addFile(QStringLiteral(":/icons/%1/apps/telvis.png").arg(QLatin1String(size)));
    return icon;
}

QIcon ExclamationIcon() {
    return Drawn([](QPainter& p) {
        YellowDisc(p);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        QPainterPath bar;
        bar.moveTo(26, 12);
        bar.lineTo(38, 12);
        bar.lineTo(35, 40);
        bar.lineTo(29, 40);
        bar.closeSubpath();
        p.drawPath(bar);
        p.drawEllipse(QRectF(27, 44, 10, 10));
    });
}

QIcon BookIcon() {
    return Drawn([](QPainter& p) {
        p.setPen(QPen(QColor(90, 40, 10), 3));
        p.setBrush(QColor(150, 70, 20));
        p.drawRect(QRectF(4, 14, 56, 40));  // the cover showing round the pages
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(Qt::white);
        QPainterPath left, right;
        left.moveTo(32, 16);
        left.quadTo(20, 10, 8, 14);
        left.lineTo(8, 50);
        left.quadTo(20, 46, 32, 52);
        left.closeSubpath();
        right.moveTo(32, 16);
        right.quadTo(44, 10, 56, 14);
        right.lineTo(56, 50);
        right.quadTo(44, 46, 32, 52);
        right.closeSubpath();
        p.drawPath(left);
        p.drawPath(right);
        p.setPen(QPen(Qt::gray, 2));
        for (int y = 22; y <= 42; y += 6) {
            p.drawLine(QPointF(12, y), QPointF(28, y + 1));
            p.drawLine(QPointF(36, y + 1), QPointF(52, y));
        }
    });
}

}  // namespace telvis::ui
