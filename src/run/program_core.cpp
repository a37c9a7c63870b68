#include "run/program_core.h"

namespace telvis::ui {

ProgramCore::ProgramCore(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
                         const std::filesystem::path& installed_help,
                         std::unique_ptr<ShownSide> side)
    : ProgramCoreParts(std::move(side)),
      RunCore(*side_, port, raw, data_dir, installed_help, loop_,
              [](Panel& panel, EventLoop&) { return std::make_unique<OperationQueue>(panel); }) {
    // The pacing timer runs during a hold or a transmission only.
    side_->OnTick([this] { return Tick(); });
    // Without a window, the run lasts until it is shut down; a window counts its own.
    side_->CountWindows([this] { return ShutDown() ? 0 : 1; });
}

}  // namespace telvis::ui
