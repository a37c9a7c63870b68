// The panel's window side on Win32: the status boxes and check marks of the main window, the
// system's beep, the critical message box, and the event pass that lets a held arrow's release
// through. The pacing timer (Timer1, 10 ms) ticks on a message-only window of its own while the
// panel lets events run inside an operation, so that it outlives the main window.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "panel/shown_panel.h"
#include "panel/window_side.h"

namespace telvis::win32 {

class WindowSide32 : public telvis::WindowSide {
public:
    WindowSide32();
    ~WindowSide32() override;

    // The main window's status boxes (by number, 0 unused) and its menu with the command of
    // each check item; until then, and after the window is gone, only the shown values change.
    void Attach(const std::array<HWND, 15>& boxes, HMENU menu,
                const std::map<MenuItem, UINT>& items);
    void Detach();
    // A box's colour before the panel sets one: yellow for the four yellow boxes, the system's
    // window colour for the others.
    void SetFirstColour(StatusBox box, Colour colour);
    // The brush and colours a box paints itself with.
    HBRUSH PaintBox(StatusBox box, HDC dc) const;

    // Runs at each tick of the pacing timer and says whether the ticks are still needed.
    void OnTick(std::function<bool()> tick) { tick_ = std::move(tick); }
    // How many of the program's windows are open.
    void CountWindows(std::function<int()> count) { count_ = std::move(count); }
    // How a message is handed on: the program's dialog keys first, then the window.
    void OnDispatch(std::function<void(MSG&)> dispatch) { dispatch_ = std::move(dispatch); }
    // The window a message box is modal to, when one is open.
    void OwnerOf(std::function<HWND()> owner) { owner_ = std::move(owner); }
    bool Pacing() const { return pacing_; }
    // From now on nobody answers a box: a critical message goes to the standard error instead.
    void Unattended() { unattended_ = true; }

    void SetBoxColour(StatusBox box, Colour colour) override;
    void SetBoxText(StatusBox box, const std::string& text) override;
    Colour BoxColour(StatusBox box) const override;
    std::string BoxText(StatusBox box) const override;
    bool Checked(MenuItem item) const override;
    void SetChecked(MenuItem item, bool checked) override;
    void Beep() override;
    void Critical(const std::string& title, const std::string& text,
                  const std::string& detail) override;
    // The critical box with SERIAL DEVICES... beside its OK, which calls what OnChooseDevices
    // gave once the box has gone.
    void NoDevice(const std::string& title, const std::string& text,
                  const std::string& detail) override;
    void OnChooseDevices(std::function<void()> choose) { choose_ = std::move(choose); }
    int RunPendingEvents() override;
    int WaitForEvents() override;

    // The critical box itself: modal, the stop icon, one OK; a detail below the text.
    static void ShowCritical(HWND owner, const std::string& title, const std::string& text,
                             const std::string& detail = {});
    // The same with a second button, SERIAL DEVICES...: true when it was pressed.
    static bool ShowNoDevice(HWND owner, const std::string& title, const std::string& text,
                             const std::string& detail);

private:
    static LRESULT CALLBACK TimerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void Pace();
    void Tick();
    int OpenWindows() const { return count_ ? count_() : 1; }

    ShownPanel shown_;
    std::array<std::optional<Colour>, 15> first_colours_;  // before the panel sets one
    std::array<HWND, 15> boxes_{};
    HMENU menu_ = nullptr;
    std::map<MenuItem, UINT> items_;
    HWND timer_window_ = nullptr;
    bool pacing_ = false;
    bool unattended_ = false;
    std::function<bool()> tick_;
    std::function<int()> count_;
    std::function<void(MSG&)> dispatch_;
    std::function<HWND()> owner_;
    std::function<void()> choose_;
};

}  // namespace telvis::win32
