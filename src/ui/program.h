// One run of the panel: its window side, the record files, the panel, the queue and, unless it
// runs without a window, its main window, wired together. main() gives it the serial line;
// tests give it a pseudo-terminal.
#pragma once

#include <filesystem>
#include <memory>

#include "link/port_control.h"
#include "panel/panel.h"
#include "storage/record_files.h"
#include "ui/form1.h"
#include "ui/operation_queue.h"
#include "ui/qt_window_side.h"  // and the ShownSide it is

namespace telvis::ui {

class Program {
public:
    // Windowed: the main window and its dialogs, on a QApplication. Headless: no widget at all
    // (a QCoreApplication serves), the web panel's pages the only view; nobody is asked
    // anything, and a failure report goes to the presenter alone.
    enum class Mode { Windowed, Headless };

    Program(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
            const std::filesystem::path& installed_help, ShownSide::Presenter presenter = {},
            ShownSide::Beeper beeper = {}, Mode mode = Mode::Windowed);

    // The start-up of the panel, then the main window shown with the focus on SYNC. A new data
    // folder gets the starter setup first. When nobody has chosen the device of the record's
    // port (COM1 on a new folder), the operator is asked which it is, at every start until he
    // has: Cancel sends nothing. The start-up is the queue's first operation, question
    // included, so nothing a script or a page asks meanwhile runs before it.
    void Start();
    // With no window anybody sees, the question is not asked: with no device chosen for the
    // record's port the panel starts as when the question was cancelled, and says so on stderr.
    void AskNothing() { ask_ = false; }
    // Ends the run as closing every window does (the settings saved, the closing bytes sent);
    // false while a full-state transmission refuses.
    bool CloseAll();

    // OPTIONS > SERIAL DEVICES... works on `setup`, listing the devices `list` finds (the
    // system's serial devices when not given).
    void UsePorts(PortSetup& setup, Form1::DeviceLister list = {});

    Panel& panel() { return panel_; }
    // The one way in for every action on the panel: the window, scripts, a browser.
    OperationQueue& queue() { return queue_; }
    bool Windowed() const { return form_ != nullptr; }
    Form1& form() { return *form_; }  // windowed only
    // What the panel shows, for every viewer.
    ShownSide& side() { return *side_; }
    // The help text HELP shows: the data folder's own file when it has one, else the installed.
    std::filesystem::path HelpPath() const;

private:
    // Asked by the start-up for a port nobody chose a device for: which device the instrument
    // is on. False when the operator cancelled, or nobody could be asked.
    bool ChooseDevice(int port);
    // What the panel waits for the operator for, if it does (see OperationQueue::SetAwaited).
    std::string Awaited() const;

    PortSetup* ports_ = nullptr;
    bool ask_ = true;
    bool asking_ = false;
    bool shut_down_ = false;  // headless: the run has ended
    std::filesystem::path own_help_;
    std::filesystem::path installed_help_;
    std::unique_ptr<ShownSide> side_;
    RecordFiles files_;
    Panel panel_;
    OperationQueue queue_;
    std::unique_ptr<Form1> form_;
};

}  // namespace telvis::ui
