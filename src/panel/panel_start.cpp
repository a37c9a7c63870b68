// Start-up and shut-down: the starter setup, the records read at start, the first
// transmission, and the gains kept when the windows close.
#include "panel/panel_parts.h"

namespace telvis {

namespace {

constexpr const char* kStartupLineSettings = "9600,n,8,1";

constexpr const char* kStartupTitle = "THE PROGRAM CAN'T OPEN THE SERIAL PORT";
constexpr const char* kStartupText =
    "Use 'Options' bar to select the port\n"
    "you have connecteed to the TELVIS.\n"
    "Also connect the CTS to the RTS pin\n"
    "and connect the DTR to the DSR pin\n"
    "on the serial port connector";

}  // namespace

bool Panel::MakeStarterSetup() {
    if (files_.Has(kSettingsFile) && !files_.Empty(kSettingsFile)) return false;
    state = StarterState();
    if (!FileOperation("WRITE", kSettingsFile,
                       [&] { files_.WriteRecord(kSettingsFile, StarterState()); })) {
        return false;
    }
    settings_kept_ = state;
    return true;
}

Panel::Record Panel::ReadAtStart(const char* file, const std::function<void()>& read) {
    if (!files_.Has(file)) return Record::Absent;
    return FileOperation("READ", file, read, {}, StartAfresh(file)) ? Record::Read
                                                                    : Record::Unreadable;
}

bool Panel::MayReplace(const char* file, Record record) {
    if (record != Record::Unreadable) return true;
    ReportFileError(
        std::string("THE FILE ") + file + " WAS LEFT AS IT WAS:\nIT COULD NOT BE READ AT START-UP",
        {}, {}, StartAfresh(file));
    return false;
}

void Panel::StartUp() {
    // Both records are read, each failure reported on its own.
    // A damaged record (short, or a gain out of range) counts as one that could not be read:
    // nothing of it is sent, and it is never written over. An empty file holds no record: it is
    // what a first run that ended abnormally leaves behind (opening a record makes it empty),
    // and reads as no file, the state staying as it is (the starter setup).
    started_ = true;
    settings_record_ = ReadAtStart(kSettingsFile, [&] { files_.ReadRecord(kSettingsFile, state); });
    gains_record_ = ReadAtStart(kGainsFile, [&] { files_.ReadGains(gains); });
    if (settings_record_ == Record::Read) settings_kept_ = state;
    if (gains_record_ == Record::Read) gains_kept_ = gains;
    if (settings_record_ == Record::Unreadable) {
        // The panel does not know the setup, so it sends none and its boxes stay empty. The
        // controls act from the starter setup, on COM1, as after a failed start-up.
        state = StarterState();
        ShowOptions();
        return;
    }
    // Nothing goes to a device nobody chose: the operator is asked for it, and until he has
    // chosen one the panel shows its record without sending it, and without a failure box.
    // The start-up is then owed, and runs once the current port has a device (StartIfOwed).
    if (port_.Unchosen(state.PORT_NUMBER) && !(choose_device && choose_device(state.PORT_NUMBER))) {
        ShowAll();
        start_owed_ = true;
        return;
    }
    SendStart();
}

bool Panel::StartIfOwed() {
    if (!start_owed_ || Refuses() || port_.Unchosen(state.PORT_NUMBER)) return false;
    start_owed_ = false;
    SendStart();
    return true;
}

void Panel::SendStart() {
    try {
        port_.SetCommPort(state.PORT_NUMBER);
        port_.SetSettings(kStartupLineSettings);
        OpenPortControl();
        // A gain nobody set is not sent: the instrument keeps its own.
        if (GainSet(gains.LEFT_GAIN))
            OutputLevel(code::LEFT_GAIN_PREFIX, HalfToEven(gains.LEFT_GAIN));
        if (GainSet(gains.RIGHT_GAIN))
            OutputLevel(code::RIGHT_GAIN_PREFIX, HalfToEven(gains.RIGHT_GAIN));
        port_.SetPortOpen(false);
    } catch (const std::runtime_error& e) {  // LinkError, or a gain with no byte
        ReportLinkFailure(kStartupTitle, kStartupText, e, state.PORT_NUMBER);
        ClosePortControlAfterFailure();
        // The instrument got no setup: it is owed, as to a device nobody had chosen, once the
        // port in use is given one (or given again, now that it may work).
        start_owed_ = true;
        return;
    }
    TransmitAll();
}

// A file that cannot be written is reported, and the closing bytes still go: the instrument is
// never left waiting because the disk failed.
// A record that could not be read at start-up is left as it was, never replaced with values
// the panel made up.
void Panel::ShutDown() {
    if (MayReplace(kSettingsFile, settings_record_) &&
        FileOperation("WRITE", kSettingsFile, [&] { files_.WriteRecord(kSettingsFile, state); })) {
        settings_kept_ = state;
    }
    if (port_.Unchosen(state.PORT_NUMBER)) return;  // the closing bytes go to no default
    COMMAND_BYTE = TERMINATOR;
    SendCommand();
}

void Panel::KeepGains() {
    if (!MayReplace(kGainsFile, gains_record_)) return;
    if (!GainSet(gains.LEFT_GAIN) && !GainSet(gains.RIGHT_GAIN)) return;
    if (FileOperation("WRITE", kGainsFile, [&] { files_.WriteGains(gains); })) gains_kept_ = gains;
}

bool Panel::SettingsOwed() const {
    return started_ && settings_record_ != Record::Unreadable && settings_kept_ != state;
}

bool Panel::GainsOwed() const {
    // Only once a side is set: a gain nobody set is never written as a value.
    return started_ && gains_record_ != Record::Unreadable && gains_kept_ != gains &&
           (GainSet(gains.LEFT_GAIN) || GainSet(gains.RIGHT_GAIN));
}

bool Panel::RecordsOwed() const {
    return SettingsOwed() || GainsOwed();
}

void Panel::KeepRecords() {
    // A failure is said once: the next change tries again, with no box each time.
    const auto write = [&](const char* file, const std::function<void()>& operation) {
        bool written = false;
        if (keep_failed_) {
            try {
                operation();
                written = true;
            } catch (const StorageError&) {
            }
        } else {
            written = FileOperation("WRITE", file, operation);
        }
        keep_failed_ = !written;
        return written;
    };
    if (SettingsOwed()) {
        const PanelState now = state;
        if (write(kSettingsFile, [&] { files_.WriteRecord(kSettingsFile, now); }))
            settings_kept_ = now;
    }
    if (GainsOwed()) {
        const AudioGains now = gains;
        if (write(kGainsFile, [&] { files_.WriteGains(now); })) gains_kept_ = now;
    }
}

void Panel::CloseCalibration() {
    KeepGains();
    if (port_.Unchosen(state.PORT_NUMBER)) return;
    COMMAND_BYTE = TERMINATOR;
    SendRawByte(RawMode::Reporting);
}

}  // namespace telvis
