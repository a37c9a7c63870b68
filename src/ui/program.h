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
    // folder gets the starter setup first, and the first-run question when COM1's device was
    // not given.
    void Start();
    // With no window anybody sees, the first-run question is not asked: a new folder with no
    // device given for COM1 starts as when the question was cancelled, and says so on stderr.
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
    // The first run on a new data folder: writes the starter setup and, unless COM1's device
    // was given, asks which device the instrument is on before anything is sent. False when the
    // operator cancelled the question: then nothing is sent at start.
    bool FirstRun();

    PortSetup* ports_ = nullptr;
    bool ask_ = true;
    QtWindowSide side_;
    RecordFiles files_;
    Panel panel_;
    OperationQueue queue_;
    std::unique_ptr<Form1> form_;
};

}  // namespace telvis::ui
