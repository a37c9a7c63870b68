#include "ui/program.h"

#include <QApplication>
#include <cstdio>

#include "link/port_map.h"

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
    panel_.choose_device = [this](int port) { return ChooseDevice(port); };
    queue_.SetAwaited([this] { return Awaited(); });
}

void Program::UsePorts(PortSetup& setup, Form1::DeviceLister list) {
    ports_ = &setup;
    form_->UsePorts(&setup, std::move(list));
    queue_.SetDeviceOf([&setup](int port) { return setup.map().Device(port); });
}

void Program::Start() {
    // The pacing timer already runs: the transmission inside the start-up waits on its ticks.
    // An operation of the queue like any other, and its first: a script's request that comes
    // meanwhile, during the question or a box of the start-up too, waits behind it.
    queue_.EnqueueCall(Origin::Window, [](Panel& panel) {
        panel.MakeStarterSetup();  // a FILE ERROR when it cannot be written, then on as usual
        panel.StartUp();
    });
    if (!form_->ShutDown()) form_->show();  // not when a signal has ended the run meanwhile
}

bool Program::ChooseDevice(int port) {
    if (!ask_ || ports_ == nullptr) {
        std::fprintf(stderr,
                     "telvis: %s has no device chosen: nothing was sent; give one with --port "
                     "%d=DEVICE or in the ports file %s\n",
                     PortName(port).c_str(), port, ports_ != nullptr ? ports_->file().c_str() : "");
        return false;
    }
    asking_ = true;
    const bool chosen = form_->AskForInstrument(port);
    asking_ = false;
    return chosen;
}

std::string Program::Awaited() const {
    if (asking_) return "the panel is waiting for the operator to choose the device";
    // A box or a dialog of the operator's own operation holds the queue until he answers it.
    if (queue_.Running() == Origin::Window && QApplication::activeModalWidget() != nullptr)
        return "the panel is waiting for the operator";
    return {};
}

}  // namespace telvis::ui
