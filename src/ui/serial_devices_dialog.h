// OPTIONS > SERIAL DEVICES...: the device behind each of COM1..COM4, chosen among the serial
// devices present or typed as any other path.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "link/port_map.h"
#include "link/serial_devices.h"

class QComboBox;
class QLabel;

namespace telvis::ui {

class SerialDevicesDialog : public QDialog {
public:
    // `current` holds the devices COM1..COM4 use now; `checked_port` is marked as the port the
    // PORT menu has checked; `file` is where the choice is kept, named for the operator.
    SerialDevicesDialog(std::vector<SerialDeviceInfo> present,
                        const std::array<std::string, kLastPort>& current, int checked_port,
                        const QString& file, QWidget* parent = nullptr);

    // The chosen devices: a listed device by its stable path, typed text as typed (a /dev
    // name of a listed device becomes its stable path).
    std::array<std::string, kLastPort> Devices() const;
    // The same, with "" for every port the operator left as it was shown: a device given by
    // --port, or shown under its stable name, is not taken for a new choice.
    std::array<std::string, kLastPort> Changed() const;
    QComboBox* Choice(int port) const { return choices_[static_cast<size_t>(port - 1)]; }
    // Puts the dialog to the operator as a question about `port`, shown above the ports; that
    // port then offers the first device present when its own device is not among them.
    void Ask(const QString& question, int port = kFirstPort);

    // Rescan lists the devices present anew with `list` (the system's own by default); what
    // each port shows is kept.
    using DeviceLister = std::function<std::vector<SerialDeviceInfo>()>;
    void RescanWith(DeviceLister list) { list_ = std::move(list); }
    void Rescan();

    // OK: a malformed network address is refused, saying what was expected, and the dialog
    // stays open. A new path that does not exist is flagged the same way; OK once more with
    // the same devices keeps it (a device that is plugged in later).
    void accept() override;

private:
    void Fill(QComboBox* choice, const std::string& device);

    DeviceLister list_;
    std::vector<SerialDeviceInfo> present_;
    std::array<std::string, kLastPort> insisted_;  // the absent paths that OK has flagged
    std::array<QComboBox*, kLastPort> choices_{};
    std::array<std::string, kLastPort> shown_;
    QLabel* problem_ = nullptr;
};

// The damaged lines of the ports file, shown once in a box of their own over `parent` after
// start-up (nothing when there are none). The box does not keep the program running.
void ShowPortsFileProblems(QWidget* parent, const std::vector<std::string>& problems);

}  // namespace telvis::ui
