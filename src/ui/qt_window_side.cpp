#include "ui/qt_window_side.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>

#include "ui/form1.h"

namespace telvis::ui {

QtWindowSide::QtWindowSide(Presenter presenter, Beeper beeper)
    : presenter_(presenter ? std::move(presenter) : Presenter(&QtWindowSide::ShowCriticalBox)),
      beeper_(beeper ? std::move(beeper) : Beeper([] { QApplication::beep(); })) {}

void QtWindowSide::SetBoxColour(StatusBox box, Colour colour) {
    QLineEdit* edit = form_ ? form_->Box(box) : nullptr;
    if (!edit) return;
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, QColor(colour.r, colour.g, colour.b));
    edit->setPalette(palette);
}

void QtWindowSide::SetBoxText(StatusBox box, const std::string& text) {
    // The texts are the instrument's own single-byte strings.
    if (QLineEdit* edit = form_ ? form_->Box(box) : nullptr) {
        edit->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
}

bool QtWindowSide::Checked(MenuItem item) const {
    const QAction* action = form_ ? form_->Item(item) : nullptr;
    return action && action->isChecked();
}

void QtWindowSide::SetChecked(MenuItem item, bool checked) {
    if (QAction* action = form_ ? form_->Item(item) : nullptr) action->setChecked(checked);
}

void QtWindowSide::Beep() {
    beeper_();
}

void QtWindowSide::Critical(const std::string& title, const std::string& text) {
    // The texts are ASCII but for the names of files and folders, which are in the file
    // system's encoding (UTF-8 here), so that "Müller" shows as such.
    presenter_(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
               QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

int QtWindowSide::RunPendingEvents() {
    // All events, user input included: the release of a held arrow comes this way.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return form_ ? form_->OpenWindows() : 0;
}

void QtWindowSide::ShowCriticalBox(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace telvis::ui
