#include "ui/program.h"

#include <cstdio>

namespace telvis::ui {

Program::Program(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
                 const std::filesystem::path& installed_help, QtWindowSide::Presenter presenter,
                 QtWindowSide::Beeper beeper)
    : side_(std::move(presenter), std::move(beeper)),
      files_(data_dir),
      panel_(side_, port, raw, files_),
      queue_(panel_),
      form_(std::make_unique<Form1>(queue_, data_dir / kHelpFile, installed_help)) {
    side_.Attach(form_.get());
    queue_.SetRaise([this] { form_->Raise(); });
    side_.WaitForBoxes(
        [this] { return queue_.Running().value_or(Origin::Window) == Origin::Window; });
}

void Program::UsePorts(PortSetup& setup, Form1::DeviceLister list) {
    ports_ = &setup;
    form_->UsePorts(&setup, std::move(list));
    queue_.SetDeviceOf([&setup](int port) { return setup.map().Device(port); });
}

void Program::Start() {
    if (FirstRun()) {
        // The pacing timer already runs: the transmission inside the start-up waits on its
        // ticks. An operation of the queue like any other: a script's request that comes
        // meanwhile waits.
        queue_.EnqueueCall(Origin::Window, [](Panel& panel) { panel.StartUp(); });
    } else {
        panel_.ShowAll();  // the starter setup, shown but not sent: no device was chosen
    }
    if (!form_->ShutDown()) form_->show();  // not when a signal has ended the run meanwhile
}

bool Program::FirstRun() {
    if (!panel_.MakeStarterSetup()) return true;
    if (ports_ == nullptr || ports_->Given(1)) return true;
    if (!ask_) {
        std::fputs(
            "telvis: a new data folder and no device given for COM1: nothing was sent; give one "
            "with --port 1=DEVICE or in the ports file\n",
            stderr);
        return false;
    }
    return form_->AskForInstrument();
}

}  // namespace telvis::ui
