// The panel: the state the instrument was last told, and the operation behind every control.
// One instance per program (one per test case); the windows, the serial line and the disk are
// reached through the seams given at construction.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "link/port_control.h"
#include "panel/panel_state.h"
#include "panel/window_side.h"
#include "storage/record_files.h"

namespace telvis {

// Buttons that act on a click.
enum class Control {
    SYN,
    CALIB,
    MIX,
    ON_OFF_COM,
    PERSISTANCE,
    IN_AB,
    FILTER,
    VERT_GAIN,
    PHASE_GAIN,
    PAL_SW,
    AUDIO,
    PPM_VU,  // cycling modes
    H,
    V,
    HMAG,
    VMAG,
    H2,
    V2,  // sweep
    WFM_VECT,
    TOP_BTM,
    HALF,  // format group
    RECALL_HORZ,
    RECALL_PHASE,
    STORE_VERT,
    RECALL_VERT,
};

// Buttons that act while held down.
enum class Arrow {
    GRAT_UP_COM,
    GRAT_DWN_COM,
    SHIFTUP_COM,
    SHIFTDWN_COM,
    PHASE_CCW_COM,
    PHASE_CW_COM,
    CUR_RIGHT_COM,
    CUR_LEFT_COM,  // main window, quiet raw sends
    LEFT_AUD_UP,
    LEFT_AUD_DWN,
    RIGHT_AUD_UP,
    RIGHT_AUD_DWN,  // calibration window, reporting
};

enum class RawMode { Quiet, Reporting };

// The levels and gains that can be set to a value at once.
enum class Level { GRAT, SHIFT, PHASE };
enum class Side { LEFT, RIGHT };

// A failure an operation reported: the message box's title, text and detail, and the reason
// in a line (the detail's "Reason:", or the file error's).
struct Failure {
    std::string title;
    std::string text;
    std::string detail;
    std::string reason;
};

struct ModeState;
struct ModeGroup;
struct ArrowStep;

class Panel {
public:
    Panel(WindowSide& window, PortControl& port, RawDevice& raw, RecordFiles& files);

    PanelState state;
    AudioGains gains;
    uint8_t COMMAND_BYTE = 0;
    bool HELD_FLAG = false;
    bool TICK_FLAG = false;

    // --- the two senders, port choice and beep option
    void SendCommand();
    void SendRawByte(RawMode mode);
    void ChoosePort(int n);  // menu COMn
    void ToggleBeep();       // menu BEEP

    // --- controls
    void Click(Control control);
    void Press(Arrow arrow);  // runs the hold loop until release
    void Release();           // any arrow's release
    void Tap(Arrow arrow);    // exactly one step of the arrow, the bytes of a hold's step
    // A level or gain set to `value` at once: the last step of a hold to that value (prefix,
    // value), with a hold's failure reports. A gain is then kept in the gains file.
    void SetLevel(Level level, int value);
    void SetGain(Side side, int value);

    // --- full-state transmission
    void Tick();  // the pacing timer
    void WaitTick();
    void TransmitAll();

    // --- memories
    void SaveMemory(int n);
    void RecallMemory(int n);

    // --- the help window: the text of a help file, or "" after a reported failure
    std::string ReadHelp(const std::filesystem::path& path);

    // --- start-up and shut-down
    void StartUp();           // before the main window is first shown
    void ShutDown();          // the main window closes
    void CloseCalibration();  // the calibration window closes

    // While a full-state transmission runs, whatever the operator starts is refused; every
    // operator entry above asks this, and so do the windows for what they start themselves.
    bool Refuses() const { return transmitting_ > 0; }
    bool Holding() const { return holding_ > 0; }

    // Told of every failure an operation reports, before its beep and box.
    std::function<void(const Failure&)> on_failure;

private:
    void OpenPortControl();
    void ClosePortControlAfterFailure();
    // The report's detailed text: the port, the device, the reason and the remedy.
    std::string FailureDetail(const std::exception& failure, int port) const;
    void ReportLinkFailure(const char* title, const char* text, const std::string& detail);
    void ShowState(StatusBox box, const ModeState& mode, const char* text);
    void ClickMode(const ModeGroup& group);
    void ClickOther(Control control);
    void RecallVert();
    void Step(const ArrowStep& step);
    void Failed(const char* title, const std::string& text, const std::string& detail,
                std::string reason);
    void RawSendFailed(RawMode mode, const LinkError& failure);  // SendRawByte's failure path
    void TransmitMode(const ModeGroup& group);
    void TransmitFormat();
    // Shows the state of a format group's field (when it has a text) in the shared box and
    // makes its code the next byte; false when the field matches no state.
    bool SelectFormat(const ModeGroup& group, const char* ModeState::*text);
    void TransmitSweep();
    // Runs a file operation; a failure is reported and the caller's operation ends.
    // The report names the file's folder: the data folder unless another is given.
    bool FileOperation(const char* verb, const std::string& file,
                       const std::function<void()>& operation,
                       const std::filesystem::path& folder = {});

    WindowSide& window_;
    PortControl& port_;
    RawDevice& raw_;
    RecordFiles& files_;
    int transmitting_ = 0;                  // full-state transmissions running
    int holding_ = 0;                       // hold loops running
    int raw_port_ = 0;                      // the port the raw device was opened on
    std::optional<LinkError> raw_timeout_;  // the last raw send found the line taking nothing
};

}  // namespace telvis
