#include "ui/serial_devices_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <stdexcept>

#include "link/net_address.h"

namespace telvis::ui {

namespace {

// "/dev/serial/by-id/usb-FTDI_... (ttyUSB0: FT232R USB UART, FTDI, serial A10K, driver ftdi_sio)"
QString Entry(const SerialDeviceInfo& info) {
    QString text = QString::fromStdString(info.StablePath());
    QString about = QString::fromStdString(info.Description());
    if (!info.by_id.empty())
        about = QString::fromStdString(info.name) + QStringLiteral(": ") + about;
    if (!about.isEmpty()) text += QStringLiteral("  (") + about + QLatin1Char(')');
    return text;
}

}  // namespace

SerialDevicesDialog::SerialDevicesDialog(std::vector<SerialDeviceInfo> present,
                                         const std::array<std::string, kLastPort>& current,
                                         int checked_port, const QString& file, QWidget* parent)
    : QDialog(parent), present_(std::move(present)) {
    setWindowTitle(QStringLiteral("SERIAL DEVICES"));
    setObjectName(QStringLiteral("SERIAL_DEVICES"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        present_.empty()
            ? QStringLiteral("No serial device is present. Type the path of the device behind "
                             "each port,\nor a network address.")
            : QStringLiteral("Choose the device behind each port among those present, or type "
                             "any other path\nor a network address."),
        this);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        QString name = QString::fromStdString(PortName(n));
        if (n == checked_port) name += QStringLiteral("  (checked in PORT)");
        auto* label = new QLabel(name, this);
        auto* choice = new QComboBox(this);
        choice->setObjectName(QStringLiteral("COM%1DEVICE").arg(n));
        choice->setEditable(true);
        choice->setInsertPolicy(QComboBox::NoInsert);
        choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        choice->setMinimumContentsLength(72);
        for (const SerialDeviceInfo& info : present_) {
            choice->addItem(Entry(info), QString::fromStdString(info.StablePath()));
        }
        const std::string& now = current[static_cast<size_t>(n - 1)];
        int index = -1;
        for (size_t i = 0; i < present_.size(); ++i) {
            if (present_[i].path == now || present_[i].by_id == now) index = static_cast<int>(i);
        }
        if (index >= 0) {
            choice->setCurrentIndex(index);
        } else {
            choice->setCurrentIndex(-1);
            choice->setEditText(QString::fromStdString(now));
        }
        // A long by-id path reads from its start, where the maker's name is.
        choice->lineEdit()->setCursorPosition(0);
        label->setBuddy(choice);
        if (n == checked_port) {
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
        }
        grid->addWidget(label, n - 1, 0);
        grid->addWidget(choice, n - 1, 1);
        choices_[static_cast<size_t>(n - 1)] = choice;
    }
    layout->addLayout(grid);

    auto* kept =
        new QLabel(QStringLiteral("Kept in %1; --port overrides it for one run.").arg(file), this);
    kept->setObjectName(QStringLiteral("KEPT_IN"));
    layout->addWidget(kept);

    // What is wrong with a typed device, shown here rather than in a box of its own: the
    // dialog stays open for the operator to mend it.
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("PROBLEM"));
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    problem_->setPalette(red);
    problem_->hide();
    layout->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    shown_ = Devices();
}

void SerialDevicesDialog::Ask(const QString& question) {
    auto* label = new QLabel(question, this);
    label->setObjectName(QStringLiteral("QUESTION"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, label);
    QComboBox* com1 = Choice(kFirstPort);
    if (com1->currentIndex() < 0 && com1->count() > 0) com1->setCurrentIndex(0);
}

std::array<std::string, kLastPort> SerialDevicesDialog::Devices() const {
    std::array<std::string, kLastPort> devices;
    for (size_t i = 0; i < choices_.size(); ++i) {
        const QComboBox* choice = choices_[i];
        const QString text = choice->currentText().trimmed();
        const int listed = choice->findText(text);
        devices[i] = listed >= 0 ? choice->itemData(listed).toString().toStdString()
                                 : StablePathOf(text.toStdString(), present_);
    }
    return devices;
}

void SerialDevicesDialog::accept() {
    const std::array<std::string, kLastPort> devices = Changed();
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const std::string& device = devices[static_cast<size_t>(n - 1)];
        if (device.empty()) continue;
        try {
            CheckDevice(device);
        } catch (const std::invalid_argument& e) {
            problem_->setText(QString::fromStdString(PortName(n)) + QStringLiteral(": ") +
                              QString::fromLocal8Bit(e.what()));
            problem_->show();
            Choice(n)->setFocus();
            return;
        }
    }
    QDialog::accept();
}

std::array<std::string, kLastPort> SerialDevicesDialog::Changed() const {
    std::array<std::string, kLastPort> devices = Devices();
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i] == shown_[i]) devices[i].clear();
    }
    return devices;
}

}  // namespace telvis::ui
