#include "ui/program.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "ui/serial_devices_dialog.h"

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
    : ProgramCore(port, raw, data_dir, installed_help,
                  SideFor(mode, std::move(presenter), std::move(beeper))) {
    if (mode == Mode::Headless) return;
    form_ = std::make_unique<Form1>(queue(), [this] { return HelpPath(); });
    auto& shown = static_cast<QtWindowSide&>(side());
    shown.Attach(form_.get());  // the window counts its own windows
    queue().SetRaise([this] { form_->Raise(); });
    shown.WaitForBoxes(
        [this] { return queue().Running().value_or(Origin::Window) == Origin::Window; });
}

void Program::UsePorts(PortSetup& setup, Form1::DeviceLister list) {
    ProgramCore::UsePorts(setup);
    if (form_) form_->UsePorts(&setup, std::move(list));
}

void Program::Start() {
    ProgramCore::Start();
    // Not when a signal has ended the run meanwhile.
    if (form_ && !form_->ShutDown()) form_->show();
}

bool Program::CloseAll() {
    return form_ ? form_->CloseAll() : ProgramCore::CloseAll();
}

bool Program::DismissBox() {
    // A message box on screen holds its operation up, also one that closing itself shows (a
    // closing byte that fails): it goes as if the operator pressed OK.
    QWidget* modal = form_ ? QApplication::activeModalWidget() : nullptr;
    if (!modal) return false;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->done(QDialog::Rejected);
    else
        modal->close();
    return true;
}

void Program::ShowPortsFileProblems(const std::vector<std::string>& problems) {
    if (form_) ui::ShowPortsFileProblems(form_.get(), problems);
}

std::optional<bool> Program::AskForInstrument(int port) {
    if (!form_) return std::nullopt;
    return form_->AskForInstrument(port);
}

bool Program::OperatorAnswering() const {
    return form_ && QApplication::activeModalWidget() != nullptr;
}

}  // namespace telvis::ui
