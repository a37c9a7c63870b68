// The panel's window side in Qt: what the panel shows (ShownSide) on the status boxes and
// check marks of the main window, the system's beep, and the critical message box.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "run/shown_side.h"

namespace telvis::ui {

class Form1;

class QtWindowSide : public ShownSide {
public:
    // Without a presenter the program's own critical message box shows a report; tests put
    // one in that records instead of blocking. Without a beeper the system beeps.
    explicit QtWindowSide(Presenter presenter = {}, Beeper beeper = {});

    // The main window whose boxes and menus the panel drives; until then they are ignored.
    void Attach(Form1* form) { form_ = form; }
    // Whether the operation now running waits for its message box to be answered: the
    // operator's own do; a script's or a browser's shows the box and goes on, so that the next
    // request is not held up by a box no one may be in front of. Always, when not given.
    void WaitForBoxes(std::function<bool()> waits) { waits_ = std::move(waits); }

    // Each also records what the panel shows (ShownSide), for the panel's other viewers; what
    // is read back is what the window shows.
    void SetBoxColour(StatusBox box, Colour colour) override;
    void SetBoxText(StatusBox box, const std::string& text) override;
    Colour BoxColour(StatusBox box) const override;
    std::string BoxText(StatusBox box) const override;
    bool Checked(MenuItem item) const override;
    void SetChecked(MenuItem item, bool checked) override;
    void Critical(const std::string& title, const std::string& text,
                  const std::string& detail) override;
    // The program's own box has a SERIAL DEVICES... button beside OK, which opens that dialog
    // once the operation has ended; a given presenter shows it as any other failure.
    void NoDevice(const std::string& title, const std::string& text,
                  const std::string& detail) override;

    // The box the program shows when no presenter is given: modal, critical icon, one OK; a
    // detail that is not empty sits behind the box's "Show Details..." button.
    static void ShowCriticalBox(const QString& title, const QString& text,
                                const QString& detail = {});
    // The same box, shown without waiting for its answer.
    static void OpenCriticalBox(const QString& title, const QString& text,
                                const QString& detail = {});

private:
    void Show(const std::string& title, const std::string& text, const std::string& detail,
              bool offer_devices);

    bool own_boxes_ = true;  // no presenter was given
    Presenter opener_;
    std::function<bool()> waits_;
    Form1* form_ = nullptr;
};

}  // namespace telvis::ui
