// The panel's window side in Qt: status boxes and check marks of the main window, the beep,
// the critical message box, and the pass of the event queue.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "panel/window_side.h"

namespace telvis::ui {

class Form1;

class QtWindowSide : public WindowSide {
public:
    // Shows a critical message box; tests put one in that records instead of blocking.
    using Presenter =
        std::function<void(const QString& title, const QString& text, const QString& detail)>;
    using Beeper = std::function<void()>;

    explicit QtWindowSide(Presenter presenter = {}, Beeper beeper = {});

    // The main window whose boxes and menus the panel drives; until then they are ignored.
    void Attach(Form1* form) { form_ = form; }
    // Whether the operation now running waits for its message box to be answered: the
    // operator's own do; a script's or a browser's shows the box and goes on, so that the next
    // request is not held up by a box no one may be in front of. Always, when not given.
    void WaitForBoxes(std::function<bool()> waits) { waits_ = std::move(waits); }

    // What the panel last put in a status box (1..14), for the panel's other viewers; the
    // colour stays unset until the panel sets one.
    struct ShownBox {
        std::string text;
        std::optional<Colour> colour;
    };
    const ShownBox& Shown(StatusBox box) const { return shown_.at(static_cast<size_t>(box)); }
    // Called after every change of a status box or a check mark.
    void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }
    // Called with every failure report, before its box is shown.
    void OnCritical(Presenter observer) { observer_ = std::move(observer); }

    void SetBoxColour(StatusBox box, Colour colour) override;
    void SetBoxText(StatusBox box, const std::string& text) override;
    Colour BoxColour(StatusBox box) const override;
    std::string BoxText(StatusBox box) const override;
    bool Checked(MenuItem item) const override;
    void SetChecked(MenuItem item, bool checked) override;
    void Beep() override;
    void Critical(const std::string& title, const std::string& text,
                  const std::string& detail) override;
    // The program's own box has a SERIAL DEVICES... button beside OK, which opens that dialog
    // once the operation has ended; a given presenter shows it as any other failure.
    void NoDevice(const std::string& title, const std::string& text,
                  const std::string& detail) override;
    int RunPendingEvents() override;
    int WaitForEvents() override;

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
    Presenter presenter_;
    Presenter opener_;
    std::function<bool()> waits_;
    Beeper beeper_;
    Form1* form_ = nullptr;
    std::array<ShownBox, 15> shown_{};
    std::function<void()> changed_;
    Presenter observer_;
};

}  // namespace telvis::ui
