// The panel: the state the instrument was last told, and the operation behind every control.
// One instance per program (one per test case); the windows, the serial line and the disk are
// reached through the seams given at construction.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "link/port_control.h"
#include "panel/window_side.h"
#include "storage/panel_state.h"
#include "storage/record_files.h"

namespace telvis {

enum class RawMode { Quiet, Reporting };

// A failure an operation reported: the message box's title, text and detail, and the reason
// in a line (the detail's "Reason:", or the file error's).
struct Failure {
    std::string title;
    std::string text;
    std::string detail;
    std::string reason;
};

// What the panel has seen of one device's line since it started, for the facility's monitoring
// and telvis-ctl list: plain counts bumped as the bytes leave; the clock is read only when a
// send fails.
struct LineCount {
    enum class State : uint8_t { Unknown, Up, Down };
    uint64_t bytes = 0;  // bytes that left for the line, those it was owed included
    // After its last send: its bytes left (Up) or it failed (Down); Unknown before the first.
    State state = State::Unknown;
    uint64_t failed = 0;                      // failed sends
    std::map<std::string, uint64_t> reasons;  // of those, by the reason their report names
    double failed_at = 0;                     // the last failure, seconds since 1970; 0: none
    uint64_t bytes_at_failure = 0;            // `bytes` when it failed last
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
    // The last RecallMemory found the memory empty (and sent the current setup again).
    bool recalled_empty = false;
    bool TICK_FLAG = false;

    // --- the two senders, port choice and beep option
    void SendCommand();
    void SendRawByte(RawMode mode);
    void ChoosePort(int n);  // menu COMn
    void ToggleBeep();       // menu BEEP
    void SetBeep(bool on);   // the BEEP check mark, and the option with it, set as asked

    // --- controls
    void Click(Control control);
    // The control set to its state `target` (1..its states; for a sweep button, the sweep to
    // the value `target`) by the exchange of the one press that lands on it, as the operator
    // would press it; nothing at all when it is in that state already.
    void SetState(Control control, int target);
    void Press(Arrow arrow);  // runs the hold loop until release
    void Release();           // any arrow's release
    void Tap(Arrow arrow);    // exactly one step of the arrow, the bytes of a hold's step
    // Exactly `count` steps of the arrow, each a hold's whole step, at the line's pace as a hold
    // goes; fewer only when a step fails (which ends them, as it ends a hold) or the windows
    // have all closed.
    void Steps(Arrow arrow, int count);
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
    void StartUp();  // before the main window is first shown
    // The start-up that found no device chosen for the record's port (the operator cancelled
    // the question, or nobody could be asked), or whose device failed, runs once the current
    // port has one: a device chosen for it, or a port chosen that has one. True when it ran.
    bool StartIfOwed();
    void ShutDown();          // the main window closes
    void CloseCalibration();  // the calibration window closes
    // The settings record and the gains file are kept current between start-up and shut-down,
    // so that a crash or a power cut loses no setup: whether either differs from what the data
    // folder holds (as the panel last read or wrote it) and may be written, and the writing of
    // what differs, as the shut-down writes it. A record that could not be read at start-up is
    // left alone; a write that fails is reported once, until one succeeds again.
    bool RecordsOwed() const;
    void KeepRecords();

    // While a full-state transmission runs, whatever the operator starts is refused; every
    // operator entry above asks this, and so do the windows for what they start themselves.
    bool Refuses() const { return transmitting_ > 0; }
    bool Holding() const { return holding_ > 0; }

    // By device (a path or an address; empty for a port with no device); never emptied.
    const std::map<std::string, LineCount>& LineCounts() const { return counts_; }

    // Told of every failure an operation reports, before its beep and box.
    std::function<void(const Failure&)> on_failure;
    // Asked by the start-up when nobody has chosen the device of the record's port: true once
    // the operator has chosen one, and the start-up sends; false (or not given) and nothing is
    // sent, the record only shown, the start-up owed (StartIfOwed).
    std::function<bool(int port)> choose_device;

private:
    // What the start-up found of a record: a record that was there but could not be read is
    // never written over with values the panel made up.
    enum class Record { Absent, Read, Unreadable };
    class Undo;

    Record ReadAtStart(const char* file, const std::function<void()>& read);
    // What the start-up sends: the gains of the sides that are set, then the whole state.
    void SendStart();
    // False, after a FILE ERROR saying so, for a record that could not be read at start-up.
    bool MayReplace(const char* file, Record record);
    // Whether KeepRecords has the settings record, or the gains file, to write.
    bool SettingsOwed() const;
    bool GainsOwed() const;
    // Writes the gains file, the one way it is ever written: never over a record that could
    // not be read at start-up, and only once a side is set (a side nobody set is written as
    // kGainNotSet, never as a value).
    void KeepGains();
    // `detail`: the box's details (the way out of a record that could not be read).
    void ReportFileError(const std::string& what, const std::filesystem::path& folder,
                         std::string reason = {}, const std::string& detail = {});
    // The details of a record that could not be read at start-up: what to do about it.
    std::string StartAfresh(const std::string& file) const;
    // A level's prefix and its value byte.
    struct LevelPair {
        uint8_t prefix = 0;
        uint8_t value = 0;
    };
    // What the panel knows of one device's line beyond the bytes it sent.
    struct Line {
        // The level pair begun last on this line while nothing else followed it: the pair to
        // send again when where the line stands is in doubt.
        std::optional<LevelPair> tail;
        // The pairs the last resync sent (value by prefix), owed again until a connection is
        // seen to have carried them: one lost again may have carried the resync's 78 alone (a
        // terminal server gone after one byte), which left the level at 78.
        std::map<uint8_t, uint8_t> resent;
        // A pair begun on the line: its tail, and the value any resync sends for its level.
        void Begin(LevelPair pair) {
            tail = pair;
            if (auto found = resent.find(pair.prefix); found != resent.end())
                found->second = pair.value;
        }
        // After a failure between the tail's prefix and its value: the value alone, where the
        // prefix is known to be on the line, or else (its fate unknown) a byte read right in
        // both cases and the whole pair again.
        enum class Owes { Nothing, Value, Resync } owes = Owes::Nothing;
        // The port it is owed through, and that port's device then: the debt is void once the
        // port points elsewhere.
        int owed_port = 0;
        DeviceRef owed_to;
    };
    // What a byte is to the line it goes on.
    enum class Role { Command, Prefix, Value };

    // The line of the device a port stands for now.
    Line& LineOf(const DeviceRef& device);
    // Pays on a device just opened what its line is owed, before the operation's own bytes;
    // `lost`: the link says the line may have lost bytes unseen since the panel's last ones.
    void Resume(Line& line, bool lost, const std::function<void(uint8_t)>& write);
    // After the value of `line`'s tail failed: what the line is owed, from what closing the
    // device told of the prefix.
    void Owe(Line& line, int port, const DeviceRef& device, const LinkError& failure,
             bool discarded, bool lost);
    void OpenPortControl();
    // One byte of the port control's exchange, counted as gone to the line.
    void Output(uint8_t byte, Role role = Role::Command);
    // A level prefix and its value byte. A value with no byte fails before its prefix goes;
    // a value that fails after its prefix left is owed to the instrument.
    void OutputLevel(uint8_t prefix, int value);
    // The byte in COMMAND_BYTE on the raw device; the failure, if it did not leave.
    std::optional<LinkError> TryRawByte(Role role = Role::Command);
    // A step of a level or gain on one opening of the device, as a tap makes it.
    void StepOnce(const ArrowStep& step);
    void ShowOptions();  // the BEEP and PORT check marks of the state
    void ClosePortControlAfterFailure();
    // The report's detailed text: the port, the device, the reason and the remedy.
    std::string FailureDetail(const std::exception& failure, int port) const;
    static std::string FailureReason(const std::exception& failure, int port);
    // A failed exchange of the port control on `port`: told to the failure hook, beeped, boxed.
    void ReportLinkFailure(const char* title, const char* text, const std::exception& failure,
                           int port);
    // Counts a failed send on `device`'s line.
    void CountFailure(const std::string& device, const std::exception& failure);
    // A port nobody chose a device for: said plainly, with the offer to choose one.
    void ReportNoDevice(const LinkError& failure, int port);
    // True, after saying so, when an operation on `port` would send to a device nobody chose.
    bool NoDevice(int port);
    void ShowState(StatusBox box, const ModeState& mode, const char* text);
    void ClickOnce(Control control);  // a click's change and exchange, once allowed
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
                       const std::filesystem::path& folder = {}, const std::string& detail = {});

    WindowSide& window_;
    PortControl& port_;
    RawDevice& raw_;
    RecordFiles& files_;
    int transmitting_ = 0;   // full-state transmissions running
    int holding_ = 0;        // hold loops running
    int raw_port_ = 0;       // the port the raw device was opened on
    DeviceRef raw_device_;   // and the device it stood for then
    DeviceRef port_device_;  // the device the port control's exchange was opened on
    uint64_t left_ = 0;      // bytes that left for the line, the owed ones aside
    int failures_ = 0;       // failed sends reported
    // By device (a path or an address), never by port number: the instrument on a line takes
    // the next byte on it for the value its prefix waits for, whichever port reaches it.
    std::map<std::string, Line> lines_;
    Line no_line_;  // LineOf() a port that stands for no device: never kept
    std::map<std::string, LineCount> counts_;
    // The counts of the devices the port control and the raw device were opened on (map nodes
    // stay where they are).
    LineCount* port_count_ = &counts_[std::string()];
    LineCount* raw_count_ = port_count_;
    Record settings_record_ = Record::Absent;
    Record gains_record_ = Record::Absent;
    bool start_owed_ = false;  // the start-up sent nothing: no device chosen, or it failed
    // What the data folder holds, as the panel last read or wrote it; nothing when unknown.
    std::optional<PanelState> settings_kept_;
    std::optional<AudioGains> gains_kept_;
    bool started_ = false;      // StartUp has read the records: before, nothing is owed to them
    bool keep_failed_ = false;  // the last write of KeepRecords failed, and was reported
};

}  // namespace telvis
