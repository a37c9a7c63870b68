// OPTIONS > SERIAL DEVICES...: the dialog with a made-up list of devices, and the main
// window's item applying, or not, what the operator chose.
#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "link/port_config.h"
#include "link/posix/posix_port.h"
#include "rig.h"
#include "ui/serial_devices_dialog.h"

using telvis::PortSetup;
using telvis::SerialDeviceInfo;
using telvis::test::UiRig;
using telvis::ui::SerialDevicesDialog;

namespace {

const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";

std::vector<SerialDeviceInfo> FakeDevices() {
    SerialDeviceInfo uart;
    uart.name = "ttyS0";
    uart.path = "/dev/ttyS0";
    uart.driver = "serial8250";
    SerialDeviceInfo usb;
    usb.name = "ttyUSB0";
    usb.path = "/dev/ttyUSB0";
    usb.by_id = kById;
    usb.driver = "ftdi_sio";
    usb.product = "FT232R USB UART";
    usb.manufacturer = "FTDI";
    usb.serial = "A10K1234";
    SerialDeviceInfo acm;
    acm.name = "ttyACM0";
    acm.path = "/dev/ttyACM0";
    acm.driver = "cdc_acm";
    acm.product = "Pico";
    acm.manufacturer = "Raspberry Pi";
    return {uart, usb, acm};
}

std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `act` on the modal dialog once it is up; the dialog itself is opened by `open`.
void WithDialog(const std::function<void()>& open,
                const std::function<void(SerialDevicesDialog&)>& act) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<SerialDevicesDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || seen) return;
        seen = true;
        act(*dialog);
    });
    poll.start();
    open();
    poll.stop();
    QVERIFY2(seen, "the dialog never showed");
}

void Press(SerialDevicesDialog& dialog, QDialogButtonBox::StandardButton which) {
    dialog.findChild<QDialogButtonBox*>()->button(which)->click();
}

// The program on a pseudo-terminal with its ports file in a temporary folder (at `file` within
// it) and the fake device list, made but not started.
struct DialogRig {
    explicit DialogRig(const std::string& name = "ports.conf", bool com1_chosen = true)
        : rig(com1_chosen), file(config.path() / name) {
        rig.Make();
        rig.program().UsePorts(setup, [] { return FakeDevices(); });
    }
    UiRig rig;
    telvis::test::TempDir config;
    const std::filesystem::path file;
    PortSetup setup{rig.map(), file};
};

}  // namespace

class SerialDevicesTest : public QObject {
    Q_OBJECT

private slots:
    void dialogOffersThePresentDevicesAndKeepsStablePaths() {
        const std::array<std::string, 4> current = {"/dev/ttyUSB0", "/dev/ttyS1", kById,
                                                    "/dev/ttyS3"};
        SerialDevicesDialog dialog(FakeDevices(), current, 2, QStringLiteral("/cfg/ports.conf"));
        QComboBox* com1 = dialog.Choice(1);
        QCOMPARE(com1->count(), 3);
        QCOMPARE(com1->itemText(1),
                 QString::fromStdString(kById) +
                     QStringLiteral("  (ttyUSB0: FT232R USB UART, FTDI, serial A10K1234, driver "
                                    "ftdi_sio)"));
        QCOMPARE(com1->itemText(0), QStringLiteral("/dev/ttyS0  (driver serial8250)"));
        // A port on a listed device shows it, by its /dev name or its by-id link alike; any
        // other device is shown as its path.
        QCOMPARE(com1->currentIndex(), 1);
        QCOMPARE(dialog.Choice(3)->currentIndex(), 1);
        QCOMPARE(dialog.Choice(2)->currentText(), QStringLiteral("/dev/ttyS1"));

        // The port the PORT menu has checked is marked.
        QStringList labels;
        for (QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
        QVERIFY2(labels.contains(QStringLiteral("COM2  (checked in PORT)")),
                 qPrintable(labels.join('|')));
        QVERIFY(labels.contains(QStringLiteral("COM1")));
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("KEPT_IN"))
                    ->text()
                    .contains("/cfg/ports.conf"));

        // Left as shown, nothing counts as a new choice, though COM1 reads as its by-id name.
        QCOMPARE(dialog.Changed(), (std::array<std::string, 4>{}));

        // Choosing from the list, typing a network address, typing a /dev name of a listed
        // device.
        dialog.Choice(2)->setCurrentIndex(2);
        dialog.Choice(3)->setEditText(QStringLiteral(" rfc2217://bench:2217 "));
        dialog.Choice(4)->setEditText(QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(dialog.Devices(), (std::array<std::string, 4>{kById, "/dev/ttyACM0",
                                                               "rfc2217://bench:2217", kById}));
        QCOMPARE(dialog.Changed(),
                 (std::array<std::string, 4>{"", "/dev/ttyACM0", "rfc2217://bench:2217", kById}));
    }

    void okAppliesAtOnceAndKeepsTheChoice() {
        DialogRig dialog_rig("telvis/ports.conf");  // the folder is made when written
        UiRig& rig = dialog_rig.rig;
        const auto& file = dialog_rig.file;
        rig.files().WriteRecord(telvis::kSettingsFile, telvis::test::ExampleState());
        rig.Start();
        rig.TakeLine();  // whatever the start-up managed on COM1
        rig.messages.clear();
        auto& form = rig.program().form();

        // COM2 is absent until the operator points it at the line.
        QAction* item = form.findChild<QAction*>(QStringLiteral("SERIAL_DEVICES"));
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("SERIAL DEVICES..."));
        const QList<QAction*> options =
            form.findChild<QMenu*>(QStringLiteral("OPTIONS"))->actions();
        QVERIFY(options.size() >= 2 && options.last() == item &&
                options[options.size() - 2]->isSeparator());

        WithDialog([&] { item->trigger(); },
                   [&](SerialDevicesDialog& dialog) {
                       dialog.Choice(2)->setEditText(QString::fromStdString(rig.PtyPath()));
                       Press(dialog, QDialogButtonBox::Ok);
                   });
        QCOMPARE(rig.map().Device(2), rig.PtyPath());
        const std::string kept = Slurp(file);
        QVERIFY2(kept.find("\nCOM2=" + rig.PtyPath() + "\n") != std::string::npos, kept.c_str());
        QVERIFY2(kept.find("COM1=") == std::string::npos, kept.c_str());  // unchanged, not kept

        form.Item(telvis::MenuItem::COM2COM)->trigger();
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("SYN")), Qt::LeftButton);
        QCOMPARE(rig.WaitLine(2).size(), size_t(2));
        QVERIFY(rig.messages.empty());
    }

    // Nobody has chosen COM1's device (its default is the pseudo-terminal here). On a new
    // folder the starter setup is written (or a FILE ERROR says it could not be), then the
    // dialog asks which device the instrument is on before anything is sent, and a script's
    // click meanwhile waits behind the question. OK keeps the choice, the start-up sends, then
    // the click. Cancel is no choice: nothing is sent, the click is refused for want of a
    // device, closing sends nothing, and the next start asks again.
    void startUpAsksUntilADeviceIsChosen_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("unwritable");  // no file may grow past a byte meanwhile
        QTest::newRow("OK") << true << false;
        QTest::newRow("Cancel") << false << false;
        QTest::newRow("a record that cannot be written, Cancel") << false << true;
    }

    void startUpAsksUntilADeviceIsChosen() {
        QFETCH(bool, ok);
        QFETCH(bool, unwritable);
        DialogRig dialog_rig("ports.conf", false);
        UiRig& rig = dialog_rig.rig;
        // The starter setup cannot be written (as on a full disk), even by root.
        struct FileSizeLimit {
            explicit FileSizeLimit(bool on) : on(on) {
                if (!on) return;
                ::getrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit tiny{1, old.rlim_max};
                ::setrlimit(RLIMIT_FSIZE, &tiny);
            }
            ~FileSizeLimit() {
                if (on) ::setrlimit(RLIMIT_FSIZE, &old);
            }
            bool on;
            rlimit old{};
        };
        std::optional<telvis::Outcome> script;
        auto ask = [&](bool answer) {
            script.reset();
            bool asked = false;
            WithDialog(
                [&] { rig.Start(); },
                [&](SerialDevicesDialog& dialog) {
                    const auto* question = dialog.findChild<QLabel*>(QStringLiteral("QUESTION"));
                    asked =
                        question != nullptr &&
                        question->text() == QStringLiteral("Which device is the instrument on?");
                    QVERIFY(rig.TakeLine().empty());
                    auto& queue = rig.program().queue();
                    queue.Enqueue(telvis::Origin::Script,
                                  telvis::Action::Clicked(telvis::Control::SYN),
                                  [&](const telvis::Outcome& o) { script = o; });
                    QVERIFY(!script);  // not run, not answered: it waits
                    QCOMPARE(
                        queue.Awaiting(),
                        std::string("the panel is waiting for the operator to choose the device"));
                    // The first device present is offered first.
                    QVERIFY(
                        dialog.Choice(1)->currentText().startsWith(QStringLiteral("/dev/ttyS0")));
                    if (answer)
                        dialog.Choice(1)->setEditText(QString::fromStdString(rig.PtyPath()));
                    Press(dialog, answer ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
                });
            QVERIFY(asked);
        };
        {
            FileSizeLimit limit(unwritable);
            ask(ok);
        }
        QVERIFY(script);
        QCOMPARE(rig.program().form().Box(1)->text(),
                 ok ? QStringLiteral("  EXT") : QStringLiteral("  INT"));
        if (unwritable) {
            QVERIFY(!rig.messages.empty());
            QCOMPARE(rig.messages.front().title, QStringLiteral("FILE ERROR"));
        } else {
            telvis::PanelState written;
            rig.files().ReadRecord(telvis::kSettingsFile, written);
            QVERIFY(written == telvis::StarterState());
        }
        const std::string kept = Slurp(dialog_rig.file);
        if (ok) {
            std::vector<int> expected = telvis::test::FullState(telvis::StarterState());
            expected.insert(expected.end(), {91, 78});
            QCOMPARE(rig.WaitLine(expected.size()), expected);
            QVERIFY(script->ok);
            QVERIFY(rig.messages.empty());
            QVERIFY2(kept.find("COM1=" + rig.PtyPath() + "\n") != std::string::npos, kept.c_str());
            return;
        }
        QVERIFY(!script->ok);
        QCOMPARE(script->title, std::string("NO DEVICE CHOSEN"));
        QCOMPARE(script->reason, std::string("COM1 has no device yet"));
        QCOMPARE(rig.messages.back().title, QStringLiteral("NO DEVICE CHOSEN"));
        QVERIFY(kept.empty());
        rig.program().form().close();  // no closing bytes to a device nobody chose
        QVERIFY(rig.TakeLine().empty());

        // The next start asks again, and nothing reaches the default meanwhile either.
        rig.Make();
        rig.program().UsePorts(dialog_rig.setup, [] { return FakeDevices(); });
        ask(false);
        rig.program().form().close();
        QVERIFY(rig.TakeLine().empty());
        QVERIFY(!rig.map().Chosen(1));
    }

    // The question cancelled, the start-up is owed: it runs, once, when the current port gets
    // a device, through the dialog or through a script's `port` that goes to a port with one:
    // the gain of the side that is set, then the whole state. Choosing again sends nothing more.
    void aDeviceChosenAfterCancelGetsTheStartUp_data() {
        QTest::addColumn<bool>("by_dialog");
        QTest::newRow("SERIAL DEVICES... OK") << true;
        QTest::newRow("a script's port 2, which has a device") << false;
    }

    void aDeviceChosenAfterCancelGetsTheStartUp() {
        QFETCH(bool, by_dialog);
        DialogRig dialog_rig("ports.conf", false);
        UiRig& rig = dialog_rig.rig;
        rig.files().WriteGains({6, telvis::kGainNotSet});
        if (!by_dialog) rig.map().SetDevice(2, rig.PtyPath());
        WithDialog([&] { rig.Start(); },
                   [&](SerialDevicesDialog& dialog) { Press(dialog, QDialogButtonBox::Cancel); });
        QVERIFY(rig.TakeLine().empty());
        auto& queue = rig.program().queue();
        // The instrument's line by a name of its own (as /dev/serial/by-id/... names a tty).
        const std::filesystem::path by_id = dialog_rig.config.path() / "instrument";
        std::filesystem::create_symlink(rig.PtyPath(), by_id);
        auto choose = [&] {
            if (by_dialog) {
                WithDialog([&] { rig.program().form().OpenSerialDevices(); },
                           [&](SerialDevicesDialog& dialog) {
                               // Asked as at the start while COM1 has none; not once it has.
                               QCOMPARE(
                                   dialog.findChild<QLabel*>(QStringLiteral("QUESTION")) != nullptr,
                                   !rig.map().Chosen(1));
                               dialog.Choice(1)->setEditText(QString::fromStdString(by_id));
                               Press(dialog, QDialogButtonBox::Ok);
                           });
                return;
            }
            std::optional<telvis::Outcome> done;
            queue.Enqueue(telvis::Origin::Script,
                          telvis::Action::Numbered(telvis::Action::Kind::Port, 2),
                          [&](const telvis::Outcome& o) { done = o; });
            QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
            QVERIFY(done->ok);
        };
        choose();
        std::vector<int> expected = {140, 3};
        const std::vector<int> full = telvis::test::FullState(telvis::StarterState());
        expected.insert(expected.end(), full.begin(), full.end());
        QCOMPARE(rig.WaitLine(expected.size()), expected);
        QCOMPARE(rig.program().form().Box(1)->text(), QStringLiteral("  INT"));

        choose();  // owed no more
        QTest::mouseClick(rig.program().form().findChild<QPushButton*>(QStringLiteral("SYN")),
                          Qt::LeftButton);
        QCOMPARE(rig.WaitLine(2), (std::vector<int>{91, 78}));
        QVERIFY(rig.TakeLine().empty());
        QVERIFY(rig.messages.empty());
    }

    // The program's own box for a click on a port with no device says so and offers the
    // dialog: its SERIAL DEVICES... button opens it once the click has ended.
    void aClickOnAPortWithNoDeviceOffersTheDialog() {
        telvis::test::Pty pty;
        telvis::test::TempDir folder;
        telvis::test::TempDir config;
        telvis::PortMap map;  // COM2 keeps its default: nobody chose it
        map.SetDevice(1, pty.slave_path());
        const auto session = std::make_shared<telvis::NetSession>();
        telvis::PosixPortControl port(map, session);
        telvis::PosixRawDevice raw(map, session);
        telvis::RecordFiles(folder.path())
            .WriteRecord(telvis::kSettingsFile, telvis::test::ExampleState());
        telvis::ui::Program program(port, raw, folder.path(), {}, {}, [] {});
        PortSetup setup(map, config.path() / "ports.conf");
        program.UsePorts(setup, [] { return FakeDevices(); });
        program.Start();
        pty.Read(telvis::test::FullState(telvis::test::ExampleState()).size());
        program.form().Item(telvis::MenuItem::COM2COM)->trigger();
        QString text;
        bool offered = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->objectName() != QStringLiteral("NO_DEVICE")) return;
            text = box->text();
            auto* choose = box->findChild<QPushButton*>(QStringLiteral("SERIAL_DEVICES"));
            offered = choose != nullptr;
            if (choose) choose->click();
        });
        poll.start();
        QTest::mouseClick(program.form().findChild<QPushButton*>(QStringLiteral("SYN")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(offered, 10000);
        poll.stop();
        QVERIFY2(text.startsWith(QStringLiteral("COM2 has no device yet")), qPrintable(text));
        QCOMPARE(program.form().Box(1)->text(), QStringLiteral("  INT"));  // rolled back
        // The dialog comes from the event loop, after the click.
        bool shown = false;
        WithDialog([&] { QTRY_VERIFY_WITH_TIMEOUT(shown, 5000); },
                   [&](SerialDevicesDialog& dialog) {
                       shown = true;
                       Press(dialog, QDialogButtonBox::Cancel);
                   });
        QVERIFY(pty.ReadUntilQuiet().empty());
    }

    void aMalformedDeviceIsRefusedAndTheDialogStaysOpen_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");  // a part of the problem shown
        QTest::newRow("address without its port") << "tcp://ts1"
                                                  << "tcp://ts1";
        QTest::newRow("a pasted line feed") << "/dev/ttyUSB0\nCOM1=/some/other/path"
                                            << "control character in it (byte 10)";
        QTest::newRow("a NUL") << QStringLiteral("/dev/ttyUSB0") + QChar(0) + QStringLiteral("x")
                               << "control character in it (byte 0)";
    }

    void aMalformedDeviceIsRefusedAndTheDialogStaysOpen() {
        QFETCH(QString, typed);
        QFETCH(QString, said);
        DialogRig dialog_rig;
        UiRig& rig = dialog_rig.rig;
        const auto& file = dialog_rig.file;
        const std::string before = rig.map().Device(3);
        QString shown;
        WithDialog([&] { rig.program().form().OpenSerialDevices(); },
                   [&](SerialDevicesDialog& dialog) {
                       dialog.Choice(3)->setEditText(typed);
                       Press(dialog, QDialogButtonBox::Ok);
                       QVERIFY(dialog.isVisible());
                       shown = dialog.findChild<QLabel*>(QStringLiteral("PROBLEM"))->text();
                       Press(dialog, QDialogButtonBox::Cancel);
                   });
        QVERIFY2(shown.startsWith(QStringLiteral("COM3: ")) && shown.contains(said),
                 qPrintable(shown));
        QCOMPARE(rig.map().Device(3), before);
        QVERIFY(!std::filesystem::exists(file));
    }

    void cancelChangesNothing() {
        DialogRig dialog_rig;
        UiRig& rig = dialog_rig.rig;
        const auto& file = dialog_rig.file;
        const std::string before = rig.map().Device(2);
        WithDialog([&] { rig.program().form().OpenSerialDevices(); },
                   [&](SerialDevicesDialog& dialog) {
                       dialog.Choice(2)->setCurrentIndex(1);
                       dialog.Choice(1)->setEditText(QStringLiteral("/dev/elsewhere"));
                       Press(dialog, QDialogButtonBox::Cancel);
                   });
        QCOMPARE(rig.map().Device(2), before);
        QCOMPARE(rig.map().Device(1), rig.PtyPath());
        QVERIFY(!std::filesystem::exists(file));
    }

    void refusedWhileATransmissionRuns() {
        DialogRig dialog_rig;
        UiRig& rig = dialog_rig.rig;
        rig.files().WriteRecord(telvis::kSettingsFile, telvis::test::ExampleState());
        rig.files().WriteGains(telvis::AudioGains{3, 5});
        rig.Start();
        auto& form = rig.program().form();
        form.findChild<QAction*>(QStringLiteral("SAV1"))->trigger();
        bool tried = false;
        bool shown = false;
        QTimer poll;  // closes a dialog that should not have come up
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog =
                    dynamic_cast<SerialDevicesDialog*>(QApplication::activeModalWidget())) {
                shown = true;
                dialog->reject();
            }
        });
        poll.start();
        // Fires inside the paced transmission that the recall runs.
        QTimer::singleShot(15, &form, [&] {
            tried = true;
            form.findChild<QAction*>(QStringLiteral("SERIAL_DEVICES"))->trigger();
        });
        form.findChild<QAction*>(QStringLiteral("RCL1"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(tried && rig.program().queue().Idle(), 30000);
        poll.stop();
        QVERIFY(!shown);
    }

    void dialogPicture() {
        // The picture of the README, drawn here so that it stays true to the dialog.
        SerialDevicesDialog dialog(FakeDevices(), {kById, "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"},
                                   1, QStringLiteral("~/.config/telvis/ports.conf"));
        dialog.adjustSize();
        const QPixmap picture = dialog.grab();
        QVERIFY(!picture.isNull() && picture.width() > 300);
        const QByteArray out = qgetenv("TELVIS_PICTURE_DIR");
        if (!out.isEmpty()) {
            QVERIFY(
                picture.save(QString::fromLocal8Bit(out) + QStringLiteral("/serial-devices.png")));
        }
    }
};

QTEST_MAIN(SerialDevicesTest)
#include "serial_devices_test.moc"
