#include "ui/side_windows.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "face/panel_layout.h"
#include "run/operation_queue.h"
#include "ui/arrow_button.h"
#include "ui/look.h"

namespace telvis::ui {

namespace {

// Places a window's client area (not its frame) at its corner on the screen, at a fixed size.
// Done once, when the window is made: reopened, it comes back where the operator left it.
void PlaceWindow(QWidget* window, const Twips& tw, const face::WindowPlace& place) {
    OfferNoMaximise(window);
    window->setFixedSize(tw.Size(place.width, place.height));
    window->setGeometry(
        QRect(QPoint(tw(place.left), tw(place.top)), tw.Size(place.width, place.height)));
}

}  // namespace

Form2::Form2() {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QString::fromLatin1(face::kHelpTitle));
    setWindowIcon(BookIcon());
    setFont(PanelFont());
    const Twips tw = Twips::For(this);
    PlaceWindow(this, tw, face::kHelpClient);

    box_ = new QPlainTextEdit(this);
    box_->setObjectName(QStringLiteral("HELP_BOX"));
    box_->setAccessibleName(QStringLiteral("help text"));
    box_->setGeometry(tw.Rect(face::kHelpBox.left, face::kHelpBox.top, face::kHelpBox.width,
                              face::kHelpBox.height));
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box_->viewport()->setCursor(Qt::ArrowCursor);
    QPalette palette = box_->palette();
    palette.setColor(QPalette::Base, kDarkGreen);
    box_->setPalette(palette);
}

void Form2::Load(const std::string& text) {
    // The file is single-byte text; the box shows it as it stands, never as markup.
    box_->setPlainText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    box_->moveCursor(QTextCursor::Start);
    box_->setFocus();
}

FORM3::FORM3(OperationQueue& queue) : queue_(queue), panel_(queue.panel()) {
    setObjectName(QStringLiteral("FORM3"));
    setWindowTitle(QString::fromLatin1(face::kCalibrationTitle));
    setWindowIcon(ExclamationIcon());
    setFont(PanelFont());
    SetBackColour(this, kLightCyan);
    const Twips tw = Twips::For(this);
    PlaceWindow(this, tw, face::kCalibrationClient);

    QWidget* previous = nullptr;
    for (const face::LayoutPart& part : face::CalibrationParts()) {
        QWidget* widget = nullptr;
        if (part.kind == face::PartKind::Arrow) {
            ArrowButton* button = PanelArrow(queue_, part.arrow, part.direction, this);
            if (previous) setTabOrder(previous, button);  // the table holds them in focus order
            previous = button;
            arrows_.push_back(button);
            widget = button;
        } else {
            widget = new QLabel(QString::fromLatin1(part.caption), this);
        }
        widget->setObjectName(QString::fromLatin1(part.name));
        widget->setGeometry(tw.Rect(part.left, part.top, part.width, part.height));
    }
}

void FORM3::RefreshLevels() {
    for (ArrowButton* arrow : arrows_) arrow->RefreshLevel();
}

void FORM3::Load() {
    findChild<QWidget*>(QStringLiteral("LEFT_AUD_UP"))->setFocus();
}

void FORM3::closeEvent(QCloseEvent* event) {
    if (!isVisible()) {  // already closed: nothing more to store or send
        event->accept();
        return;
    }
    if (panel_.Refuses()) {
        event->ignore();
        return;
    }
    panel_.CloseCalibration();
    event->accept();
}

}  // namespace telvis::ui
