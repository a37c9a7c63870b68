// One run of the panel on Windows: the window side, the record files, the panel, and the main,
// help and calibration windows, wired as the Qt program wires its own. The window's actions run
// one at a time: an action that comes during a hold (or while a message box of an action is
// open) waits its turn and runs after it; one that comes during a full-state transmission is
// refused, as a click always was.
#pragma once

#include <windows.h>

#include <array>
#include <deque>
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
#include "storage/record_files.h"
#include "win32/window_side.h"

namespace telvis::win32 {

// A serial port Windows has: "COM3", and what Windows calls it ("USB Serial Port").
struct WindowsPort {
    std::string name;
    std::string friendly;
};
using PortLister = std::function<std::vector<WindowsPort>()>;

class Program {
public:
    Program(PortControl& port, RawDevice& raw, RecordFiles& files, PortSetup& setup,
            std::filesystem::path help, PortLister list);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The start-up (the first-run question included), then the main window shown with the
    // focus on SYNC.
    void Start();
    // The message loop, until the last window has closed; the exit status.
    int Run();

    Panel& panel() { return panel_; }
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

private:
    // Runs `op` as the window's action: now, after what runs, or not at all (see above). A
    // press waits as any action does, and its arrow's release drops it while it waits.
    void Do(std::function<void()> op, bool press = false);
    void Drain();
    void Release();  // an arrow's release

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
    void CloseAll();
    // Answers the boxes and dialogs that hold an action up, as Cancel or Esc does.
    void DismissBoxes();
    // The SERIAL PORTS dialog for COMn; with `question`, as the start-up's question. True when
    // a port was chosen.
    bool ChoosePort(int port, bool question);
    void Dispatch(MSG& msg);
    HWND ModalOwner() const;

    WindowSide32 side_;
    Panel panel_;
    PortSetup& setup_;
    std::filesystem::path help_path_;
    PortLister list_;

    HWND main_ = nullptr;
    HWND help_ = nullptr;
    HWND help_box_ = nullptr;
    HWND calibration_ = nullptr;
    HWND syn_ = nullptr;  // holds the focus when the main window opens
    HWND last_focus_ = nullptr;
    HWND calibration_focus_ = nullptr;
    bool shut_down_ = false;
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

    struct Waiting {
        std::function<void()> op;
        bool press;
    };
    std::deque<Waiting> waiting_;
    bool running_ = false;
};

}  // namespace telvis::win32
