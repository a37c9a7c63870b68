// One run of the panel without any window: its window side (what the panel shows), the record
// files, the panel and the queue, wired together. A headless run is this alone, with no widget
// and no library of Qt's widgets; the windowed Program adds the main window on top. main()
// gives it the serial line; tests give it a pseudo-terminal.
#pragma once

#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/port_control.h"
#include "panel/keeping_times.h"
#include "panel/panel.h"
#include "run/operation_queue.h"
#include "run/shown_side.h"
#include "storage/record_files.h"

namespace telvis {
class PortSetup;
}

namespace telvis::ui {

class ProgramCore {
public:
    // The panel shows what it shows on `side`; nobody is asked anything, and a failure report
    // goes to the side's presenter alone.
    ProgramCore(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
                const std::filesystem::path& installed_help, std::unique_ptr<ShownSide> side);
    virtual ~ProgramCore() = default;
    ProgramCore(const ProgramCore&) = delete;
    ProgramCore& operator=(const ProgramCore&) = delete;

    // The start-up of the panel. A new data folder gets the starter setup first. When nobody
    // has chosen the device of the record's port (COM1 on a new folder), the operator is asked
    // which it is where there is one to ask, at every start until he has: Cancel sends
    // nothing. Where nobody can be asked, the panel starts as when the question was cancelled,
    // and says so on stderr. The start-up is the queue's first operation, question included,
    // so nothing a script or a page asks meanwhile runs before it.
    virtual void Start();
    // Ends the run as closing every window does (the settings saved, the closing bytes sent);
    // false while a full-state transmission refuses.
    virtual bool CloseAll();
    // Closes a box or dialog that holds an operation up, as if the operator cancelled it;
    // false when none is open.
    virtual bool DismissBox() { return false; }
    // Shows the damaged lines of the ports file where somebody sees them (they are on stderr
    // already).
    virtual void ShowPortsFileProblems(const std::vector<std::string>& /*problems*/) {}

    // The devices behind the ports are those of `setup`.
    void UsePorts(PortSetup& setup);

    Panel& panel() { return panel_; }
    // The one way in for every action on the panel: the window, scripts, a browser.
    OperationQueue& queue() { return queue_; }
    // What the panel shows, for every viewer.
    ShownSide& side() { return *side_; }
    // Whether a change waits to be written to the records (see KeepingTimes).
    bool KeepingOwed() const { return keeping_.Owed(); }
    // The help text HELP shows: the data folder's own file when it has one, else the installed.
    std::filesystem::path HelpPath() const;

protected:
    // Which device the instrument is on, behind COMn: true when chosen, false when the
    // operator cancelled, nothing when there is nobody to ask.
    virtual std::optional<bool> AskForInstrument(int /*port*/) { return std::nullopt; }
    // Whether a box or dialog of the operator's own operation is open now.
    virtual bool OperatorAnswering() const { return false; }

private:
    // Asked by the start-up for a port nobody chose a device for: which device the instrument
    // is on. False when the operator cancelled, or nobody could be asked.
    bool ChooseDevice(int port);
    // What the panel waits for the operator for, if it does (see OperationQueue::SetAwaited).
    std::string Awaited() const;
    // Looks whether the records are owed a change, and writes it when it is due.
    void Keep();

    const std::filesystem::path own_help_;
    const std::filesystem::path installed_help_;
    PortSetup* ports_ = nullptr;
    bool asking_ = false;
    bool shut_down_ = false;  // without a window: the run has ended
    std::unique_ptr<ShownSide> side_;
    RecordFiles files_;
    Panel panel_;
    OperationQueue queue_;
    KeepingTimes keeping_;
    QTimer keep_;  // armed only while a change waits to be written
};

}  // namespace telvis::ui
