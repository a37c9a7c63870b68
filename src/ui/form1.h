// The main window: the instrument's front panel with its four frames and the menu bar. It owns
// the help and calibration windows, which it opens on demand.
#pragma once

#include <QMainWindow>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "link/port_config.h"
#include "link/serial_devices.h"
#include "panel/panel.h"

class QAction;
class QLineEdit;

namespace telvis::ui {

class ArrowButton;
class Form2;
class FORM3;
class OperationQueue;

class Form1 : public QMainWindow {
public:
    // Where HELP finds its text, asked each time it opens.
    using HelpPath = std::function<std::filesystem::path()>;
    Form1(OperationQueue& queue, HelpPath help);
    ~Form1() override;

    QLineEdit* Box(StatusBox box) const;  // Text1..Text14, nullptr for another number
    QAction* Item(MenuItem item) const;
    // How many of the program's windows are open: this one, the help and the calibration.
    int OpenWindows() const;

    // Brings the main window to the front, out of the task bar if it was minimised.
    void Raise();
    void OpenHelp();
    void OpenCalibration();

    // OPTIONS > SERIAL DEVICES... chooses the devices of `setup` among those `list` finds;
    // until this is called the item does nothing.
    using DeviceLister = std::function<std::vector<SerialDeviceInfo>()>;
    void UsePorts(PortSetup* setup, DeviceLister list);
    // The modal dialog; OK applies its choice at once and keeps it in the ports file. While the
    // port in use has no device chosen, it asks which device the instrument is on, as the
    // start-up does.
    void OpenSerialDevices();
    // The same dialog as the start-up's question, which device the instrument is on (behind
    // COMn, the port of the panel's record); false when the operator cancelled it.
    bool AskForInstrument(int port = kFirstPort);
    Form2* HelpWindow() const { return help_.get(); }
    FORM3* CalibrationWindow() const { return calibration_.get(); }
    // Closes the calibration, help and main windows, as the operator would; false while a
    // full-state transmission refuses.
    bool CloseAll();
    // Whether the main window has been closed (and the panel shut down).
    bool ShutDown() const { return shut_down_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildPanel();
    void BuildMenus();
    void SetFocusOrder();
    void RefreshLevels();    // the levels in the arrows' tooltips and descriptions
    void ShowName();         // the caption, with the instrument's name after it when given
    void ShowPortDevices();  // each PORT item's tooltip: the device it stands for
    // The SERIAL DEVICES dialog, asking `question` about `port` when not empty; true when OK
    // was pressed.
    bool ChooseDevices(const QString& question, int port = kFirstPort);

    OperationQueue& queue_;
    Panel& panel_;
    HelpPath help_path_;
    std::array<QLineEdit*, 15> boxes_{};  // by number, 0 unused
    std::vector<ArrowButton*> arrows_;
    std::map<MenuItem, QAction*> items_;
    std::unique_ptr<Form2> help_;
    std::unique_ptr<FORM3> calibration_;
    PortSetup* ports_ = nullptr;
    DeviceLister list_devices_;
    bool shut_down_ = false;
};

}  // namespace telvis::ui
