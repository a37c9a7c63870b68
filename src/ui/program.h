// One run of the panel: the window side, the record files, the panel and its main window,
// wired together. main() gives it the serial line; tests give it a pseudo-terminal.
#pragma once

#include <filesystem>
#include <memory>

#include "link/port_control.h"
#include "panel/panel.h"
#include "storage/record_files.h"
#include "ui/form1.h"
#include "ui/operation_queue.h"
#include "ui/qt_window_side.h"

namespace telvis::ui {

class Program {
public:
    Program(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
            const std::filesystem::path& installed_help, QtWindowSide::Presenter presenter = {},
            QtWindowSide::Beeper beeper = {});

    // The start-up of the panel, then the main window shown with the focus on SYNC. A new data
    // folder gets the starter setup first. When nobody has chosen the device of the record's
    // port (COM1 on a new folder), the operator is asked which it is, at every start until he
    // has: Cancel sends nothing. The start-up is the queue's first operation, question
    // included, so nothing a script or a page asks meanwhile runs before it.
    void Start();
    // With no window anybody sees, the question is not asked: with no device chosen for the
    // record's port the panel starts as when the question was cancelled, and says so on stderr.
    void AskNothing() { ask_ = false; }

    // OPTIONS > SERIAL DEVICES... works on `setup`, listing the devices `list` finds (the
    // system's serial devices when not given).
    void UsePorts(PortSetup& setup, Form1::DeviceLister list = {});

    Panel& panel() { return panel_; }
    // The one way in for every action on the panel: the window, scripts, a browser.
    OperationQueue& queue() { return queue_; }
    Form1& form() { return *form_; }
    QtWindowSide& side() { return side_; }

private:
    // Asked by the start-up for a port nobody chose a device for: which device the instrument
    // is on. False when the operator cancelled, or nobody could be asked.
    bool ChooseDevice(int port);
    // What the panel waits for the operator for, if it does (see OperationQueue::SetAwaited).
    std::string Awaited() const;

    PortSetup* ports_ = nullptr;
    bool ask_ = true;
    bool asking_ = false;
    QtWindowSide side_;
    RecordFiles files_;
    Panel panel_;
    OperationQueue queue_;
    std::unique_ptr<Form1> form_;
};

}  // namespace telvis::ui
