// One run of the panel with its windows: the run without any window (ProgramCore) and, unless
// it runs headless, the main window and its dialogs on a QApplication.
#pragma once

#include <filesystem>
#include <memory>

#include "run/program_core.h"
#include "ui/form1.h"
#include "ui/qt_window_side.h"  // and the ShownSide it is

namespace telvis::ui {

class Program : public ProgramCore {
public:
    // Windowed: the main window and its dialogs, on a QApplication. Headless: no widget at all
    // (a QCoreApplication serves), as ProgramCore alone.
    enum class Mode { Windowed, Headless };

    Program(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
            const std::filesystem::path& installed_help, ShownSide::Presenter presenter = {},
            ShownSide::Beeper beeper = {}, Mode mode = Mode::Windowed);

    // The start-up, then the main window shown with the focus on SYNC.
    void Start() override;
    bool CloseAll() override;
    bool DismissBox() override;
    void ShowPortsFileProblems(const std::vector<std::string>& problems) override;

    // OPTIONS > SERIAL DEVICES... works on `setup`, listing the devices `list` finds (the
    // system's serial devices when not given).
    void UsePorts(PortSetup& setup, Form1::DeviceLister list = {});

    bool Windowed() const { return form_ != nullptr; }
    Form1& form() { return *form_; }  // windowed only

protected:
    std::optional<bool> AskForInstrument(int port) override;
    bool OperatorAnswering() const override;

private:
    std::unique_ptr<Form1> form_;
};

}  // namespace telvis::ui
