// The panel: the state the instrument was last told, and the operation behind every control.
// One instance per program (one per test case); the windows, the serial line and the disk are
// reached through the seams given at construction.
#pragma once

#include <array>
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
struct TransmitGroup;

class Panel {
public:
    Panel(WindowSide& window, PortControl& port, RawDevice& raw, RecordFiles& files);

    PanelState state;
    AudioGains gains = kGainsNotSet;  // until read from the gains file or trimmed
    uint8_t COMMAND_BYTE = 0;
    bool HELD_FLAG = false;
    bool TICK_FLAG = false;

    // --- the two senders, port choice and beep option
    void SendCommand();
    void SendRawByte(RawMode mode);
    void ChoosePort(int n);  // menu COMn
    void ToggleBeep();       // menu BEEP
    void SetBeep(bool on);   // the BEEP check mark, and the option with it, set as asked

    // --- controls
    void Click(Control control);
    void Press(Arrow arrow);  // runs the hold loop until release
    void Release();           // any arrow's release
    void Tap(Arrow arrow);    // exactly one step of the arrow, the bytes of a hold's step
    // A level or gain set to `value` at once: the last step of a hold to that value (prefix,
    // value), with a hold's failure reports. A gain is then kept in the gains file, as the
    // calibration window's closing keeps it.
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
    // A data folder with no settings record gets the starter setup, on disk and in `state`;
    // true when it was written.
    bool MakeStarterSetup();
    // The boxes and check marks of the state, as a full-state transmission shows them, with
    // nothing sent: the panel of a first run whose operator has not chosen a device yet.
    void ShowAll();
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
    // What the start-up found of a record: a record that was there but could not be read is
    // never written over with values the panel made up.
    enum class Record { Absent, Read, Unreadable };
    class Undo;

    Record ReadAtStart(const char* file, const std::function<void()>& read);
    // False, after a FILE ERROR saying so, for a record that could not be read at start-up.
    bool MayReplace(const char* file, Record record);
    // Writes the gains file, the one way it is ever written: never over a record that could
    // not be read at start-up, and only once a side is set (a side nobody set is written as
    // kGainNotSet, never as a value).
    void KeepGains();
    void ReportFileError(const std::string& what, const std::filesystem::path& folder,
                         std::string reason = {});
    void OpenPortControl();
    // One byte of the port control's exchange, counted as gone to the line.
    void Output(uint8_t byte);
    // A level prefix and its value byte. A value with no byte fails before its prefix goes;
    // a value that fails after its prefix left is owed to the instrument.
    void OutputLevel(uint8_t prefix, int value);
    // The value byte the instrument still waits for on a port, if any.
    std::optional<uint8_t>& Owed(int port);
    // The byte in COMMAND_BYTE on the raw device; the failure, if it did not leave.
    std::optional<LinkError> TryRawByte();
    void ShowOptions();  // the BEEP and PORT check marks of the state
    void ClosePortControlAfterFailure();
    // The report's detailed text: the port, the device, the reason and the remedy.
    std::string FailureDetail(const std::exception& failure, int port) const;
    static std::string FailureReason(const std::exception& failure);
    // A failed exchange of the port control on `port`: told to the failure hook, beeped, boxed.
    void ReportLinkFailure(const char* title, const char* text, const std::exception& failure,
                           int port);
    void ShowState(StatusBox box, const ModeState& mode, const char* text);
    void ClickMode(const ModeGroup& group);
    void ClickOther(Control control);
    void RecallVert();
    void Step(const ArrowStep& step);
    void Failed(const char* title, const std::string& text, const std::string& detail,
                std::string reason);
    void RawSendFailed(RawMode mode, const LinkError& failure);  // SendRawByte's failure path
    // Each shows its group's state; with `send`, it also puts the group's bytes out.
    void TransmitGroupOf(const TransmitGroup& group, bool send);
    void TransmitMode(const ModeGroup& group, bool send);
    void TransmitFormat(bool send);
    // Shows the state of a format group's field (when it has a text) in the shared box and
    // makes its code the next byte; false when the field matches no state.
    bool SelectFormat(const ModeGroup& group, const char* ModeState::*text);
    void TransmitSweep(bool send);
    // Runs a file operation; a failure is reported and the caller's operation ends.
    // The report names the file's folder: the data folder unless another is given.
    bool FileOperation(const char* verb, const std::string& file,
                       const std::function<void()>& operation,
                       const std::filesystem::path& folder = {});

    WindowSide& window_;
    PortControl& port_;
    RawDevice& raw_;
    RecordFiles& files_;
    int transmitting_ = 0;  // full-state transmissions running
    int holding_ = 0;       // hold loops running
    int raw_port_ = 0;      // the port the raw device was opened on
    uint64_t left_ = 0;     // bytes that left for the line, the owed ones aside
    int failures_ = 0;      // failed sends reported
    // By port number: a value whose prefix may be on the line while the value never left. The
    // instrument takes the next byte on that port for it, so that byte is the value.
    std::array<std::optional<uint8_t>, 5> owed_;
    std::optional<uint8_t> no_port_;  // Owed() of a port number outside 1..4: never kept
    Record settings_record_ = Record::Absent;
    Record gains_record_ = Record::Absent;
};

}  // namespace telvis
