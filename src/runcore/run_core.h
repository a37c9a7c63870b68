// One run of the panel, without its windows and without its event loop: the record files, the
// panel and the queue, and the run's rules that every program shares (the start-up as the
// queue's first operation, with its question; the shut-down; the help file; the records kept
// current). A program gives it its window side, its event loop and its queue, and keeps only
// the glue and the drawing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/port_control.h"
#include "panel/keeping_times.h"
#include "panel/panel.h"
#include "runcore/action_queue.h"
#include "runcore/event_loop.h"
#include "storage/record_files.h"

namespace telvis {

class PortSetup;

class RunCore {
public:
    // The queue is made on the panel by `make_queue` (a program's own kind of queue), on `loop`.
    using QueueMaker = std::function<std::unique_ptr<ActionQueue>(Panel&, EventLoop&)>;
    RunCore(WindowSide& side, PortControl& port, RawDevice& raw,
            const std::filesystem::path& data_dir, const std::filesystem::path& installed_help,
            EventLoop& loop, const QueueMaker& make_queue);
    virtual ~RunCore() = default;
    RunCore(const RunCore&) = delete;
    RunCore& operator=(const RunCore&) = delete;

    // The start-up of the panel. A new data folder gets the starter setup first. When nobody
    // has chosen the device of the record's port (COM1 on a new folder), the operator is asked
    // which it is where there is one to ask, at every start until he has: Cancel sends
    // nothing. Where nobody can be asked, the panel starts as when the question was cancelled,
    // and says so on stderr. The start-up is the queue's first operation, question included,
    // so nothing a script or a page asks meanwhile runs before it; it runs now, from the
    // caller's stack (main()'s), before any window is shown.
    virtual void Start();
    // Ends the run as closing the main window does (the settings saved, the closing bytes
    // sent, nothing waiting sent after them); false while a full-state transmission refuses.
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
    ActionQueue& actions() { return *queue_; }
    // Whether the main window's close has shut the panel down.
    bool ShutDown() const { return shut_down_; }
    // One tick of the pacing timer during a hold or a transmission: the panel's tick, and every
    // viewer told of what changed with no box to show it (a level, step by step). Whether the
    // ticks are still needed.
    bool Tick();
    // Whether a change waits to be written to the records (see KeepingTimes).
    bool KeepingOwed() const { return keeping_.Owed(); }
    // The help text HELP shows, chosen at each opening: the data folder's own file when it has
    // one, else the installed.
    std::filesystem::path HelpPath() const;

protected:
    // Which device the instrument is on, behind COMn: true when chosen, false when the
    // operator cancelled, nothing when there is nobody to ask.
    virtual std::optional<bool> AskForInstrument(int /*port*/) { return std::nullopt; }
    // Whether a box or dialog of the operator's own operation is open now.
    virtual bool OperatorAnswering() const { return false; }
    // The main window's close has shut the panel down (a program's windows may go after it).
    void MarkShutDown() { shut_down_ = true; }

private:
    // Asked by the start-up for a port nobody chose a device for: which device the instrument
    // is on. False when the operator cancelled, or nobody could be asked.
    bool ChooseDevice(int port);
    // What the panel waits for the operator for, if it does (see ActionQueue::SetAwaited).
    std::string Awaited() const;
    // Looks whether the records are owed a change, and writes it when it is due.
    void Keep();

    const std::filesystem::path own_help_;
    const std::filesystem::path installed_help_;
    PortSetup* ports_ = nullptr;
    bool asking_ = false;
    bool shut_down_ = false;
    RecordFiles files_;
    Panel panel_;
    std::unique_ptr<ActionQueue> queue_;
    KeepingTimes keeping_;
    std::unique_ptr<EventLoop::Timer> keep_;  // armed only while a change waits to be written
};

}  // namespace telvis
