// One run of the panel on Windows: the run's rules (RunCore: the record files, the panel, the
// queue) on the message loop, with the window side and the main, help and calibration windows.
// The window's actions go through the one queue as the Qt program's do: each runs from the
// message loop, never inside the window procedure that asked for it, one at a time; one that
// comes during a full-state transmission is refused, as a click always was.
#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "face/panel_layout.h"
#include "link/port_config.h"
#include "link/port_control.h"
#include "panel/panel.h"
#include "runcore/run_core.h"
#include "win32/message_loop.h"
#include "win32/window_side.h"

namespace telvis::win32 {

// A serial port Windows has: "COM3", and what Windows calls it ("USB Serial Port").
struct WindowsPort {
    std::string name;
    std::string friendly;
};
using PortLister = std::function<std::vector<WindowsPort>()>;

namespace detail {
// Made before the run that shows on them and runs on them.
struct ProgramParts {
    WindowSide32 side_;
    MessageLoop loop_;
};
}  // namespace detail

class Program : private detail::ProgramParts, public RunCore {
public:
    // The records are in `data_dir`; HELP shows the data folder's own help text when it has
    // one, else `installed_help`, looked for at each opening.
    Program(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
            const std::filesystem::path& installed_help, PortSetup& setup, PortLister list);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The start-up (the first-run question included), then the main window shown with the
    // focus on SYNC.
    void Start() override;
    // The message loop, until the last window has closed; the exit status.
    int Run();

    HWND main() const { return main_; }
    int OpenWindows() const;

    // Window procedures' way back to the program.
    LRESULT MainMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT HelpMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT CalibrationMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    // The end of the Windows session (WM_ENDSESSION, which each of the program's windows gets):
    // the program closes as when its windows are closed, CAL AUDIO first, before the message is
    // answered. A held arrow is let go, a box that waits is dismissed, and none is shown from
    // then on.
    void EndSession();
    // What else must be done before Windows ends the process at the end of the session (the
    // data folder's claim let go).
    void OnSessionEnd(std::function<void()> done) { session_end_ = std::move(done); }

protected:
    std::optional<bool> AskForInstrument(int port) override;
    bool OperatorAnswering() const override;

private:
    // Queues `op` as the window's action (see above).
    void Do(std::function<void()> op);
    void Act(const Action& action);
    void Release();  // an arrow's release: it ends the hold, or drops the press not begun

    void BuildMain();
    void Control(HWND parent, const face::LayoutPart& part, int dx, int dy, int id);
    // The arrow's tooltip: the level it moves, as the panel has it when the tip shows.
    void AddTip(HWND window, HWND arrow);
    bool ShowTip(LPARAM lp);
    // WM_ACTIVATE of a window: the control that had the focus in `hwnd` is kept in `kept` when
    // it goes, and has the focus again when it comes back (true: handled).
    static bool KeepFocus(HWND hwnd, WPARAM wp, HWND& kept);
    // WM_DESTROY of a window: its arrows and tips are forgotten.
    void ForgetControlsOf(HWND hwnd);
    void OpenHelp();
    void OpenCalibration();
    void CloseMain();
    void CloseCalibration();
    // Every window closed, in the order an operator closes them: CAL AUDIO (its gains and
    // closing byte), the help, then the main window (the record, the closing bytes).
    void CloseEvery();
    // Answers the boxes and dialogs that hold an action up, as Cancel or Esc does.
    void DismissBoxes();
    // Whether a message box or SERIAL DEVICES is open.
    static bool BoxOpen();
    // The SERIAL PORTS dialog for COMn; with `question`, as the start-up's question. True when
    // a port was chosen.
    bool ChoosePort(int port, bool question);
    // OPTIONS > SERIAL DEVICES...: while the port in use has no device chosen, it puts the
    // start-up's question; a choice sends the start-up when it is owed.
    void OpenSerialDevices();
    void Dispatch(MSG& msg);
    HWND ModalOwner() const;

    PortSetup& setup_;
    PortLister list_;

    HWND main_ = nullptr;
    HWND help_ = nullptr;
    HWND help_box_ = nullptr;
    HWND calibration_ = nullptr;
    HWND syn_ = nullptr;  // holds the focus when the main window opens
    HWND last_focus_ = nullptr;
    HWND calibration_focus_ = nullptr;
    bool ending_ = false;  // the Windows session ends
    std::function<void()> session_end_;
    std::array<HWND, 15> boxes_{};
    std::map<HWND, StatusBox> box_of_;
    // The arrows and their parts, for the tooltips that tell the level each moves.
    std::map<HWND, const face::LayoutPart*> arrows_;
    std::map<HWND, HWND> tips_;                       // the tooltip window of each top-level window
    std::wstring tip_;                                // the text a tooltip shows now
    std::map<int, const face::LayoutPart*> buttons_;  // by control id
    std::map<int, const face::LayoutMenu*> menu_items_;  // by command id
    std::vector<HWND> labels_;
};

}  // namespace telvis::win32
