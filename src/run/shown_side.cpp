#include "run/shown_side.h"

#include <QCoreApplication>

namespace telvis::ui {

ShownSide::ShownSide(Presenter presenter, Beeper beeper)
    : presenter_(std::move(presenter)), beeper_(std::move(beeper)) {
    pacing_.setObjectName(QStringLiteral("Timer1"));
    pacing_.setTimerType(Qt::PreciseTimer);
    pacing_.setInterval(10);
    QObject::connect(&pacing_, &QTimer::timeout, [this] {
        if (!tick_ || !tick_()) pacing_.stop();
    });
}

void ShownSide::SetBoxColour(StatusBox box, Colour colour) {
    shown_.SetColour(box, colour);
    Changed();
}

void ShownSide::SetBoxText(StatusBox box, const std::string& text) {
    shown_.SetText(box, text);
    Changed();
}

Colour ShownSide::BoxColour(StatusBox box) const {
    return ShownPanel::IsBox(box) ? shown_.At(box).colour.value_or(ShownPanel::kEmptyBox)
                                  : Colour{};
}

std::string ShownSide::BoxText(StatusBox box) const {
    return shown_.At(box).text;
}

bool ShownSide::Checked(MenuItem item) const {
    return shown_.Checked(item);
}

void ShownSide::SetChecked(MenuItem item, bool checked) {
    shown_.SetChecked(item, checked);
    Changed();
}

void ShownSide::Beep() {
    if (beeper_) beeper_();
}

void ShownSide::Critical(const std::string& title, const std::string& text,
                         const std::string& detail) {
    const Report report = ReportOf(title, text, detail);
    Observe(report);
    if (presenter_) presenter_(report.title, report.text, report.detail);
}

int ShownSide::RunPendingEvents() {
    Pace();
    // All events, user input included: the release of a held arrow comes this way. A page's
    // release takes two passes (its socket's data, then the WebSocket's queued reading of it):
    // what the first pass posted is delivered now, not a step later.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    return OpenWindows();
}

int ShownSide::WaitForEvents() {
    // Sleeps until an event comes when none is pending; the pacing timer runs while this is
    // called, so this never waits long.
    Pace();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return OpenWindows();
}

void ShownSide::Pace() {
    if (!pacing_.isActive()) pacing_.start();
}

ShownSide::Report ShownSide::ReportOf(const std::string& title, const std::string& text,
                                      const std::string& detail) {
    return {QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
            QString::fromLocal8Bit(detail.data(), static_cast<qsizetype>(detail.size()))};
}

void ShownSide::Observe(const Report& report) const {
    if (observer_) observer_(report.title, report.text, report.detail);
}

void ShownSide::Changed() const {
    if (changed_) changed_();
}

}  // namespace telvis::ui
