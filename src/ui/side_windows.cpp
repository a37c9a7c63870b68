#include "ui/side_windows.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "ui/arrow_button.h"
#include "ui/look.h"
#include "ui/operation_queue.h"

namespace telvis::ui {

namespace {

// Places a window's client area (not its frame) at its corner on the screen, at a fixed size.
// Done once, when the window is made: reopened, it comes back where the operator left it.
void PlaceWindow(QWidget* window, const Twips& tw, int left, int top, int width, int height) {
    OfferNoMaximise(window);
    window->setFixedSize(tw.Size(width, height));
    window->setGeometry(QRect(QPoint(tw(left), tw(top)), tw.Size(width, height)));
}

}  // namespace

Form2::Form2() {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("HELP FILE"));
    setWindowIcon(BookIcon());
    setFont(PanelFont());
    const Twips tw = Twips::For(this);
    PlaceWindow(this, tw, 1095, 1485, 7365, 4020);

    box_ = new QPlainTextEdit(this);
    box_->setObjectName(QStringLiteral("HELP_BOX"));
    box_->setAccessibleName(QStringLiteral("help text"));
    box_->setGeometry(tw.Rect(0, 0, 7335, 3975));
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
    using Dir = ArrowButton::Direction;
    setObjectName(QStringLiteral("FORM3"));
    setWindowTitle(QStringLiteral("CALIBRATE AUDIO"));
    setWindowIcon(ExclamationIcon());
    setFont(PanelFont());
    SetBackColour(this, kLightCyan);
    const Twips tw = Twips::For(this);
    PlaceWindow(this, tw, 3060, 2340, 3540, 2010);

    auto label = [&](const char* name, const char* caption, QRect place) {
        auto* l = new QLabel(QString::fromLatin1(caption), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(place);
    };
    label("Label1", "LEFT", tw.Rect(480, 120, 495, 255));
    label("Label2", "RIGHT", tw.Rect(2040, 120, 615, 255));
    label("Label3", "CALIBRATE  AUDIO GAINS", tw.Rect(360, 1680, 2535, 255));

    struct ArrowPlace {
        const char* name;
        Arrow arrow;
        Dir direction;
        int left, top;
    };
    // In focus order.
    const ArrowPlace arrows[] = {
        {"LEFT_AUD_UP", Arrow::LEFT_AUD_UP, Dir::Up, 480, 360},
        {"LEFT_AUD_DWN", Arrow::LEFT_AUD_DWN, Dir::Down, 480, 1080},
        {"RIGHT_AUD_UP", Arrow::RIGHT_AUD_UP, Dir::Up, 2040, 360},
        {"RIGHT_AUD_DWN", Arrow::RIGHT_AUD_DWN, Dir::Down, 2040, 1080},
    };
    QWidget* previous = nullptr;
    for (const ArrowPlace& a : arrows) {
        ArrowButton* button = PanelArrow(queue_, a.arrow, a.direction, this);
        button->setObjectName(QString::fromLatin1(a.name));
        button->setGeometry(tw.Rect(a.left, a.top, 495, 495));
        if (previous) setTabOrder(previous, button);
        previous = button;
        arrows_.push_back(button);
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
