#include "ui/program.h"

namespace telvis::ui {

Program::Program(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
                 const std::filesystem::path& installed_help, QtWindowSide::Presenter presenter,
                 QtWindowSide::Beeper beeper)
    : side_(std::move(presenter), std::move(beeper)),
      files_(data_dir),
      panel_(side_, port, raw, files_),
      form_(std::make_unique<Form1>(panel_, data_dir / kHelpFile, installed_help)) {
    side_.Attach(form_.get());
}

void Program::Start() {
    if (FirstRun()) {
        // The pacing timer already runs: the transmission inside the start-up waits on its
        // ticks.
        panel_.StartUp();
    } else {
        panel_.ShowAll();  // the starter setup, shown but not sent: no device was chosen
    }
    if (!form_->ShutDown()) form_->show();  // not when a signal has ended the run meanwhile
}

bool Program::FirstRun() {
    if (!panel_.MakeStarterSetup()) return true;
    if (ports_ == nullptr || ports_->Given(1)) return true;
    return form_->AskForInstrument();
}

}  // namespace telvis::ui
