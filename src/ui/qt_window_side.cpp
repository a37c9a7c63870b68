#include "ui/qt_window_side.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>

#include "ui/form1.h"
#include "ui/look.h"

namespace telvis::ui {

namespace {
void PrepareCriticalBox(QMessageBox& box, const QString& title, const QString& detail);
}  // namespace

QtWindowSide::QtWindowSide(Presenter presenter, Beeper beeper)
    : own_boxes_(!presenter),
      presenter_(presenter ? presenter : Presenter(&QtWindowSide::ShowCriticalBox)),
      opener_(presenter ? std::move(presenter) : Presenter(&QtWindowSide::OpenCriticalBox)),
      beeper_(beeper ? std::move(beeper) : Beeper([] { QApplication::beep(); })) {}

void QtWindowSide::SetBoxColour(StatusBox box, Colour colour) {
    if (box >= 1 && box <= 14) shown_[static_cast<size_t>(box)].colour = colour;
    if (changed_) changed_();
    QLineEdit* edit = form_ ? form_->Box(box) : nullptr;
    if (!edit) return;
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, QColor(colour.r, colour.g, colour.b));
    edit->setPalette(palette);
}

void QtWindowSide::SetBoxText(StatusBox box, const std::string& text) {
    if (box >= 1 && box <= 14) shown_[static_cast<size_t>(box)].text = text;
    if (changed_) changed_();
    // The texts are the instrument's own single-byte strings.
    if (QLineEdit* edit = form_ ? form_->Box(box) : nullptr) {
        edit->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
}

Colour QtWindowSide::BoxColour(StatusBox box) const {
    const QLineEdit* edit = form_ ? form_->Box(box) : nullptr;
    if (!edit) return {};
    const QColor c = edit->palette().color(QPalette::Base);
    return {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
            static_cast<uint8_t>(c.blue())};
}

std::string QtWindowSide::BoxText(StatusBox box) const {
    const QLineEdit* edit = form_ ? form_->Box(box) : nullptr;
    return edit ? edit->text().toLatin1().toStdString() : std::string();
}

bool QtWindowSide::Checked(MenuItem item) const {
    const QAction* action = form_ ? form_->Item(item) : nullptr;
    return action && action->isChecked();
}

void QtWindowSide::SetChecked(MenuItem item, bool checked) {
    if (QAction* action = form_ ? form_->Item(item) : nullptr) action->setChecked(checked);
    if (changed_) changed_();
}

void QtWindowSide::Beep() {
    beeper_();
}

void QtWindowSide::Critical(const std::string& title, const std::string& text,
                            const std::string& detail) {
    Show(title, text, detail, false);
}

void QtWindowSide::NoDevice(const std::string& title, const std::string& text,
                            const std::string& detail) {
    Show(title, text, detail, own_boxes_);
}

void QtWindowSide::Show(const std::string& title, const std::string& text,
                        const std::string& detail, bool offer_devices) {
    // The texts are ASCII but for the names of files and folders, which are in the file
    // system's encoding (UTF-8 here), so that "Müller" shows as such; device paths and the
    // system's messages in the detail are the locale's text.
    const QString title_text =
        QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    const QString text_text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QString detail_text =
        QString::fromLocal8Bit(detail.data(), static_cast<qsizetype>(detail.size()));
    if (observer_) observer_(title_text, text_text, detail_text);
    const bool waits = !waits_ || waits_();
    if (!offer_devices) {
        (waits ? presenter_ : opener_)(title_text, text_text, detail_text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, title_text, text_text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("NO_DEVICE"));
    QPushButton* choose =
        box->addButton(QStringLiteral("SERIAL DEVICES..."), QMessageBox::ActionRole);
    choose->setObjectName(QStringLiteral("SERIAL_DEVICES"));
    PrepareCriticalBox(*box, title_text, detail_text);
    // The dialog opens from the event loop, once the operation that failed has ended.
    QPointer<Form1> form(form_);
    QObject::connect(choose, &QPushButton::clicked, box, [form] {
        QTimer::singleShot(0, form, [form] {
            if (form) form->OpenSerialDevices();
        });
    });
    if (waits) {
        box->exec();
    } else {
        box->open();
    }
}

int QtWindowSide::RunPendingEvents() {
    // All events, user input included: the release of a held arrow comes this way. A page's
    // release takes two passes (its socket's data, then the WebSocket's queued reading of it):
    // what the first pass posted is delivered now, not a step later.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    return form_ ? form_->OpenWindows() : 0;
}

int QtWindowSide::WaitForEvents() {
    // Sleeps until an event comes when none is pending; the main window's pacing timer ticks
    // every 10 ms for as long as it lives, so this never waits long.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return form_ ? form_->OpenWindows() : 0;
}

namespace {

// The details of a failure (port, device, reason, remedy) read whole, never scrolled sideways:
// the box is as wide as the longest line, up to 72 characters, a longer line (a device's long
// stable path) wraps, anywhere if it must, and the box is as tall as the lines, up to 16.
void FitDetails(QTextEdit* details, const QString& text) {
    details->setLineWrapMode(QTextEdit::WidgetWidth);
    details->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QFontMetrics metrics(details->font());
    const int most = metrics.averageCharWidth() * 72;
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int text_width = std::min(widest, most) + 1;
    int rows = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        rows += std::max(1, (metrics.horizontalAdvance(line) + text_width - 1) / text_width);
    }
    rows = std::min(rows, 16);
    const int margins =
        2 * (details->frameWidth() + static_cast<int>(details->document()->documentMargin()) + 1);
    const int scroll_bar = details->verticalScrollBar()->sizeHint().width();
    details->setMinimumWidth(text_width + margins + scroll_bar);
    details->setFixedHeight(rows * metrics.lineSpacing() + margins);
}

void PrepareCriticalBox(QMessageBox& box, const QString& title, const QString& detail) {
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box.setDetailedText(detail);
        if (auto* details = box.findChild<QTextEdit*>()) FitDetails(details, detail);
    }
    // A message box sizes itself by its text, and the window manager cuts a longer title: a
    // row of the box's own grid as wide as the title bar needs keeps it whole.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(
            new QSpacerItem(TitleBarWidth(title), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
            grid->rowCount(), 0, 1, grid->columnCount());
    }
}

}  // namespace

void QtWindowSide::ShowCriticalBox(const QString& title, const QString& text,
                                   const QString& detail) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    PrepareCriticalBox(box, title, detail);
    box.exec();
}

void QtWindowSide::OpenCriticalBox(const QString& title, const QString& text,
                                   const QString& detail) {
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    PrepareCriticalBox(*box, title, detail);
    box->open();
}

}  // namespace telvis::ui
