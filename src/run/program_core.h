// One run of the panel without any window, on Qt's event loop: what the panel shows (its
// ShownSide), and the run's rules (RunCore) with the queue as a QObject for the surfaces. A
// headless run is this alone, with no widget and no library of Qt's widgets; the windowed
// Program adds the main window on top. main() gives it the serial line; tests give it a
// pseudo-terminal.
#pragma once

#include <filesystem>
#include <memory>

#include "run/operation_queue.h"
#include "run/qt_event_loop.h"
#include "run/shown_side.h"
#include "runcore/run_core.h"

namespace telvis::ui {

namespace detail {
// Made before the run that shows on it and runs on it.
struct ProgramCoreParts {
    explicit ProgramCoreParts(std::unique_ptr<ShownSide> side) : side_(std::move(side)) {}
    std::unique_ptr<ShownSide> side_;
    QtEventLoop loop_;
};
}  // namespace detail

class ProgramCore : private detail::ProgramCoreParts, public RunCore {
public:
    // The panel shows what it shows on `side`; nobody is asked anything, and a failure report
    // goes to the side's presenter alone.
    ProgramCore(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
                const std::filesystem::path& installed_help, std::unique_ptr<ShownSide> side);

    // The one way in for every action on the panel: the window, scripts, a browser.
    OperationQueue& queue() { return static_cast<OperationQueue&>(actions()); }
    // What the panel shows, for every viewer.
    ShownSide& side() { return *side_; }
};

}  // namespace telvis::ui
