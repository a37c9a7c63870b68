/*
 * Lets the operator pick, for each port from kFirstPort to kLastPort, a listed serial device or
 * type any path or network address. Fill loads a port's combo box with the present devices, each
 * carrying its stable path as item data. Devices reads every box back as stable paths, and Changed
 * blanks the ports still equal to shown_, the reading taken once the constructor has filled all
 * boxes. accept checks only the changed ports before closing, and Rescan reloads the list through
 * list_ while keeping each port's reading. ShowPortsFileProblems is separate: a non-modal warning
 * listing the ports-file lines that were left out.
 */
#include "ui/serial_devices_dialog.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "face/panel_layout.h"
#include "link/net_address.h"

namespace telvis::ui {

namespace {

// "/dev/serial/by-id/usb-FTDI_... (ttyUSB0: FT232R USB UART, FTDI, serial A10K, driver ftdi_sio)"
QString Entry(const SerialDeviceInfo& info) {
    // The stable path leads the entry; the device's name goes before the description only when a
    // by_id path exists, as in the example above.
    QString text = QString::fromStdString(info.StablePath());
    QString about = QString::fromStdString(info.Description());
    if (!info.by_id.empty())
        about = QString::fromStdString(info.name) + QStringLiteral(": ") + about;
    // With no description and no by_id the entry is the bare stable path, with no empty
    // parentheses.
    if (!about.isEmpty()) text += QStringLiteral("  (") + about + QLatin1Char(')');
    return text;
}

// What assistive technology sees of a port's box: a combo box named by its port (COM1..COM4),
// its value the device. Qt's own names an editable combo box by its text on this platform.
class PortChoiceAccessible : public QAccessibleWidget {
public:
    explicit PortChoiceAccessible(QComboBox* choice)
        : QAccessibleWidget(choice, QAccessible::ComboBox) {}

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Value) return Choice()->currentText();
        return QAccessibleWidget::text(which);
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == showMenuAction()) {
            Choice()->showPopup();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    QComboBox* Choice() const { return static_cast<QComboBox*>(widget()); }
};

// Qt consults the factory for each accessible object; returning nullptr for anything but a combo
// box whose parent is a SerialDevicesDialog leaves every other widget to Qt's own interfaces.
QAccessibleInterface* PortChoiceFactory(const QString& class_name, QObject* object) {
    auto* choice = qobject_cast<QComboBox*>(object);
    if (class_name != QLatin1String("QComboBox") || choice == nullptr ||
        dynamic_cast<SerialDevicesDialog*>(choice->parentWidget()) == nullptr) {
        return nullptr;
    }
    return new PortChoiceAccessible(choice);
}

}  // namespace

SerialDevicesDialog::SerialDevicesDialog(std::vector<SerialDeviceInfo> present,
                                         const std::array<std::string, kLastPort>& current,
                                         int checked_port, const QString& file, QWidget* parent)
    : QDialog(parent), list_([] { return ListSerialDevices(); }), present_(std::move(present)) {
    // A function-local static runs the installation once per process, on the first dialog built,
    // so later dialogs add no second factory.
    static const bool accessible = [] {
        QAccessible::installFactory(&PortChoiceFactory);
        return true;
    }();
    (void)accessible;
    setWindowTitle(QString::fromLatin1(face::kSerialDevicesTitle));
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
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    // Row, current and choices_ all use n - 1, so current must hold COM1 at index 0 and have
    // kLastPort entries.
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        QString name = QString::fromStdString(PortName(n));
        if (n == checked_port) name += QStringLiteral("  (checked in PORT)");
        auto* label = new QLabel(name, this);
        auto* choice = new QComboBox(this);
        choice->setObjectName(QStringLiteral("COM%1DEVICE").arg(n));
        choice->setAccessibleName(QString::fromStdString(PortName(n)));
        choice->setEditable(true);
        // Typed text never joins the list, so in Devices findText matches only genuine entries and
        // typed text goes through StablePathOf.
        choice->setInsertPolicy(QComboBox::NoInsert);
        // Narrow enough for a small screen at twice the scale; the list opens as wide as its
        // entries, and each entry's tooltip has it whole.
        choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        choice->setMinimumContentsLength(36);
        Fill(choice, current[static_cast<size_t>(n - 1)]);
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
    kept->setWordWrap(true);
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
    QPushButton* rescan =
        buttons->addButton(QStringLiteral("Rescan"), QDialogButtonBox::ActionRole);
    rescan->setObjectName(QStringLiteral("RESCAN"));
    rescan->setToolTip(QStringLiteral("List the serial devices present again"));
    connect(rescan, &QPushButton::clicked, this, &SerialDevicesDialog::Rescan);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Taken after every box is filled, so a current device shown under its stable name reads the
    // same later and Changed does not count it as a new choice.
    shown_ = Devices();
}

void SerialDevicesDialog::Ask(const QString& question, int port) {
    auto* label = new QLabel(question, this);
    label->setObjectName(QStringLiteral("QUESTION"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, label);
    QComboBox* asked = Choice(port);
    // An index of -1 means Fill found the port's device unlisted; the first present device is then
    // offered, but with an empty list the typed text stays.
    if (asked->currentIndex() < 0 && asked->count() > 0) asked->setCurrentIndex(0);
}

void SerialDevicesDialog::Fill(QComboBox* choice, const std::string& now) {
    choice->clear();
    int widest = 0;
    for (const SerialDeviceInfo& info : present_) {
        const QString entry = Entry(info);
        choice->addItem(entry, QString::fromStdString(info.StablePath()));
        choice->setItemData(choice->count() - 1, entry, Qt::ToolTipRole);
        widest = std::max(widest, choice->fontMetrics().horizontalAdvance(entry));
    }
    // The popup gets at least the widest entry's width plus its frames and 24 pixels of slack, so
    // entries open unclipped although the box itself is narrow.
    choice->view()->setMinimumWidth(widest + 2 * choice->view()->frameWidth() + 24);
    int index = -1;
    // No early exit: when several devices match by /dev path or by_id, the last one is selected.
    for (size_t i = 0; i < present_.size(); ++i) {
        if (present_[i].path == now || present_[i].by_id == now) index = static_cast<int>(i);
    }
    if (index >= 0) {
        choice->setCurrentIndex(index);
    } else {
        // Clearing the index before setting the edit text keeps no listed entry selected, so
        // Devices falls back to StablePathOf for this port.
        choice->setCurrentIndex(-1);
        choice->setEditText(QString::fromStdString(now));
    }
    // A long by-id path reads from its start, where the maker's name is.
    choice->lineEdit()->setCursorPosition(0);
}

void SerialDevicesDialog::Rescan() {
    // Read before present_ is replaced, since Devices resolves typed text against the old list;
    // after Fill, a reading that is still listed gets selected and anything else stays as text.
    const std::array<std::string, kLastPort> devices = Devices();
    present_ = list_();
    for (size_t i = 0; i < choices_.size(); ++i) Fill(choices_[i], devices[i]);
}

std::array<std::string, kLastPort> SerialDevicesDialog::Devices() const {
    std::array<std::string, kLastPort> devices;
    for (size_t i = 0; i < choices_.size(); ++i) {
        const QComboBox* choice = choices_[i];
        const QString text = choice->currentText().trimmed();
        // findText matches the whole entry text exactly, so a typed bare path never matches an
        // entry with its description.
        const int listed = choice->findText(text);
        devices[i] = listed >= 0 ? choice->itemData(listed).toString().toStdString()
                                 : StablePathOf(text.toStdString(), present_);
    }
    return devices;
}

void SerialDevicesDialog::accept() {
    // Ports left as shown come back empty and are skipped, so an unchanged device is never refused
    // here.
    const std::array<std::string, kLastPort> devices = Changed();
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const std::string& device = devices[static_cast<size_t>(n - 1)];
        if (device.empty()) continue;
        QString problem;
        try {
            // Only std::invalid_argument is taken as a malformed device; any other exception
            // passes out of accept.
            CheckGivenDevice(device);
        } catch (const std::invalid_argument& e) {
            problem = QString::fromLocal8Bit(e.what());
        }
        std::error_code error;
        const size_t i = static_cast<size_t>(n - 1);
        // The error_code overload keeps a failing status check from throwing. For example, a typed
        // /dev/ttyUSB9 that is absent is stored in insisted_ and flagged on the first OK; on a
        // second OK insisted_ equals it and the port passes.
        if (problem.isEmpty() && !IsNetAddress(device) && !std::filesystem::exists(device, error) &&
            insisted_[i] != device) {
            insisted_[i] = device;
            problem = QStringLiteral("%1 does not exist. OK once more keeps it all the same.")
                          .arg(QString::fromStdString(device));
        }
        // Checking stops at the first port with a problem; the label names that port and focus
        // moves to its box, leaving the dialog open.
        if (!problem.isEmpty()) {
            problem_->setText(QString::fromStdString(PortName(n)) + QStringLiteral(": ") + problem);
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
        // A port whose reading still equals what was first shown becomes "", marking it unchanged.
        if (devices[i] == shown_[i]) devices[i].clear();
    }
    return devices;
}

void ShowPortsFileProblems(QWidget* parent, const std::vector<std::string>& problems) {
    // No box at all when every line of the ports file was usable.
    if (problems.empty()) return;
    QStringList lines;
    for (const std::string& problem : problems) lines << QString::fromLocal8Bit(problem.c_str());
    auto* box = new QMessageBox(
        QMessageBox::Warning, QString::fromLatin1(face::kSerialDevicesTitle),
        QStringLiteral("Left out of the ports file:\n\n") + lines.join(QLatin1Char('\n')),
        QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("PORTS_FILE_PROBLEMS"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing this box does not, on its own, end the application.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    // Shown non-modally with show, so start-up carries on while the box stays up.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

}  // namespace telvis::ui
