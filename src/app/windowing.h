// The windows of the program, in the program that has them: the windowed telvis links them, the
// headless program runs without (and without Qt's widget and GUI libraries).
#pragma once

#include <QCoreApplication>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "link/port_config.h"
#include "link/port_control.h"
#include "run/program_core.h"

namespace telvis::app {

class Windowing {
public:
    virtual ~Windowing() = default;

    // Makes the application on the display. Without one, says so on stderr in one line (unless
    // `quiet`), lets `before_exit` run and ends the program with status 1.
    virtual std::unique_ptr<QCoreApplication> OpenDisplay(int& argc, char* argv[],
                                                          const std::function<void()>& before_exit,
                                                          bool quiet = false) const = 0;
    // Shows the DATA FOLDER IN USE box where somebody can see it and answer it (not on Qt's
    // offscreen platform); `OpenDisplay` was called.
    virtual void ShowFolderInUse(const QString& text) const = 0;
    // The panel's run with its main window, using the devices of `setup`.
    virtual std::unique_ptr<ui::ProgramCore> MakeProgram(
        PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
        const std::filesystem::path& installed_help, PortSetup& setup) const = 0;
};

// The program's windows, on Qt Widgets.
const Windowing& QtWindowing();

}  // namespace telvis::app
