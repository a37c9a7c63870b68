#include "ui/program.h"

#include <QApplication>
#include <cstdio>

#include "link/port_map.h"
#include "ui/qt_window_side.h"

namespace telvis::ui {

namespace {

std::unique_ptr<ShownSide> SideFor(Program::Mode mode, ShownSide::Presenter presenter,
                                   ShownSide::Beeper beeper) {
    if (mode == Program::Mode::Headless) {
        return std::make_unique<ShownSide>(std::move(presenter), std::move(beeper));
    }
    return std::make_unique<QtWindowSide>(std::move(presenter), std::move(beeper));
}

}  // namespace

Program::Program(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
                 const std::filesystem::path& installed_help, ShownSide::Presenter presenter,
                 ShownSide::Beeper beeper, Mode mode)
    : ask_(mode == Mode::Windowed),
      own_help_(data_dir / kHelpFile),
      installed_help_(installed_help),
      side_(SideFor(mode, std::move(presenter), std::move(beeper))),
      files_(data_dir),
      panel_(*side_, port, raw, files_),
      queue_(panel_) {
    // The pacing timer runs during a hold or a transmission only; meanwhile each tick also
    // tells every viewer of what changed with no box to show it (a level, step by step).
    side_->OnTick([this] {
        panel_.Tick();
        queue_.Check();
        return panel_.Refuses() || panel_.Holding();
    });
    panel_.choose_device = [this](int port) { return ChooseDevice(port); };
    queue_.SetAwaited([this] { return Awaited(); });
    if (mode == Mode::Headless) {
        side_->CountWindows([this] { return shut_down_ ? 0 : 1; });
        return;
    }
    form_ = std::make_unique<Form1>(queue_, own_help_, installed_help_);
    auto& side = static_cast<QtWindowSide&>(*side_);
    side.Attach(form_.get());
    queue_.SetRaise([this] { form_->Raise(); });
    side.WaitForBoxes(
        [this] { return queue_.Running().value_or(Origin::Window) == Origin::Window; });
}

void Program::UsePorts(PortSetup& setup, Form1::DeviceLister list) {
    ports_ = &setup;
    if (form_) form_->UsePorts(&setup, std::move(list));
    queue_.SetDeviceOf([&setup](int port) { return setup.map().Device(port); });
}

void Program::Start() {
    // An operation of the queue like any other, and its first: a script's request that comes
    // meanwhile, during the question or a box of the start-up too, waits behind it.
    queue_.EnqueueCall(Origin::Window, [](Panel& panel) {
        panel.MakeStarterSetup();  // a FILE ERROR when it cannot be written, then on as usual
        panel.StartUp();
    });
    // Not when a signal has ended the run meanwhile.
    if (form_ && !form_->ShutDown()) form_->show();
}

bool Program::CloseAll() {
    if (form_) return form_->CloseAll();
    if (panel_.Refuses()) return false;
    if (!shut_down_) {
        shut_down_ = true;
        panel_.ShutDown();
        queue_.Close();  // nothing waiting is sent after the closing bytes
    }
    return true;
}

std::filesystem::path Program::HelpPath() const {
    std::error_code error;
    return std::filesystem::exists(own_help_, error) ? own_help_ : installed_help_;
}

bool Program::ChooseDevice(int port) {
    if (!ask_ || ports_ == nullptr || !form_) {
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
    if (form_ && queue_.Running() == Origin::Window && QApplication::activeModalWidget() != nullptr)
        return "the panel is waiting for the operator";
    return {};
}

}  // namespace telvis::ui
