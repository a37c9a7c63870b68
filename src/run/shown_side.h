// What the panel shows, kept without any window: the text and colour of each status box, the
// menu check marks, the failure reports, and the pacing timer. A panel without a window (the
// page its only view) has this as its window side; the main window's side is this one too,
// and shows the same on its widgets. Every viewer reads the boxes and checks from here and is
// told of each change as it is made.
#pragma once

#include <QString>
#include <QTimer>
#include <functional>
#include <string>

#include "panel/shown_panel.h"
#include "panel/window_side.h"

namespace telvis::ui {

class ShownSide : public WindowSide {
public:
    // Shows a failure report (title, text, detail) to whoever is there to see it.
    using Presenter =
        std::function<void(const QString& title, const QString& text, const QString& detail)>;
    using Beeper = std::function<void()>;

    // With no presenter a report goes only to the OnCritical observer; with no beeper the beep
    // is heard by nobody.
    explicit ShownSide(Presenter presenter = {}, Beeper beeper = {});

    // What the panel last put in a status box (1..14).
    const ShownPanel::Box& Shown(StatusBox box) const { return shown_.At(box); }
    // Called after every change of a status box or a check mark.
    void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }
    // Called with every failure report, before it is shown.
    void OnCritical(Presenter observer) { observer_ = std::move(observer); }

    // The pacing timer (Timer1, 10 ms) ticks only while the panel lets events run inside an
    // operation: a hold or a full-state transmission. `tick` runs at each tick and says
    // whether the ticks are still needed; the timer stops once they are not.
    void OnTick(std::function<bool()> tick) { tick_ = std::move(tick); }
    bool Pacing() const { return pacing_.isActive(); }
    // How many of the program's windows are open, as a pass of the events tells the panel;
    // without it, one: the panel runs until it is shut down.
    void CountWindows(std::function<int()> count) { count_ = std::move(count); }

    void SetBoxColour(StatusBox box, Colour colour) override;
    void SetBoxText(StatusBox box, const std::string& text) override;
    Colour BoxColour(StatusBox box) const override;
    std::string BoxText(StatusBox box) const override;
    bool Checked(MenuItem item) const override;
    void SetChecked(MenuItem item, bool checked) override;
    void Beep() override;
    void Critical(const std::string& title, const std::string& text,
                  const std::string& detail) override;
    int RunPendingEvents() override;
    int WaitForEvents() override;

protected:
    // A report's texts as shown: ASCII but for the names of files and folders, which are in
    // the file system's encoding (UTF-8 here), so that "Müller" shows as such; device paths
    // and the system's messages in the detail are the locale's text.
    struct Report {
        QString title, text, detail;
    };
    static Report ReportOf(const std::string& title, const std::string& text,
                           const std::string& detail);
    // Tells the observer of a report.
    void Observe(const Report& report) const;
    void Changed() const;
    int OpenWindows() const { return count_ ? count_() : 1; }

    Presenter presenter_;
    Beeper beeper_;

private:
    void Pace();  // the pacing timer runs from now until its tick says it is not needed

    ShownPanel shown_;
    std::function<void()> changed_;
    Presenter observer_;
    QTimer pacing_;
    std::function<bool()> tick_;
    std::function<int()> count_;
};

}  // namespace telvis::ui
