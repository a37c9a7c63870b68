// Every control from the keyboard and to assistive technology, and dialogs that fit: arrows
// stepped and held by keys against a far end that takes 960 bytes a second, the names, actions
// and levels that assistive technology reads through Qt's accessibility interface, and the
// sizes of the failure box and SERIAL DEVICES at the scale the test runs at (1x, and 2x under
// QT_SCALE_FACTOR=2).
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <set>

#include "rig.h"
#include "support/paced_far_end.h"
#include "ui/arrow_button.h"
#include "ui/qt_window_side.h"
#include "ui/serial_devices_dialog.h"
#include "ui/side_windows.h"

using telvis::AudioGains;
using telvis::PanelState;
using telvis::SerialDeviceInfo;
using telvis::test::ExampleState;
using telvis::test::FullState;
using telvis::test::PacedFarEnd;
using telvis::test::UiRig;
using telvis::test::Values;
using telvis::ui::ArrowButton;
using telvis::ui::SerialDevicesDialog;
using Bytes = std::vector<int>;

Q_DECLARE_METATYPE(Bytes)

namespace {

const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";

// The example panel (graticule 128, vertical 100, phase 128) with gains 3 and 5, started, its
// start-up bytes taken off the line.
void StartSeeded(UiRig& rig) {
    rig.files().WriteRecord(telvis::kSettingsFile, ExampleState());
    rig.files().WriteGains(AudioGains{3, 5});
    rig.Start();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.program().form()));
    rig.WaitLine(4 + FullState(ExampleState()).size());
}

QWidget* Control(QWidget& window, const QString& name) {
    QWidget* found = window.findChild<QWidget*>(name);
    if (!found) qFatal("no control %s", qPrintable(name));
    return found;
}

QAccessibleInterface* Accessible(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    if (!face) qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return face;
}

void SendKey(QWidget* to, QEvent::Type type, int key, bool repeat) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
    QCoreApplication::sendEvent(to, &event);
}

// The device each port of the dialog tests stands for.
std::array<std::string, telvis::kLastPort> Current() {
    return {"/dev/ttyS0", kById, "/dev/ttyS2", "tcp://ts1.plant.example:4001"};
}

std::vector<SerialDeviceInfo> Devices(int count) {
    std::vector<SerialDeviceInfo> devices;
    for (int i = 0; i < count; ++i) {
        SerialDeviceInfo usb;
        usb.name = "ttyUSB" + std::to_string(i);
        usb.path = "/dev/" + usb.name;
        usb.by_id = i == 0 ? kById : kById + std::to_string(i);
        usb.driver = "ftdi_sio";
        usb.product = "FT232R USB UART";
        usb.manufacturer = "FTDI";
        usb.serial = "A10K1234";
        devices.push_back(usb);
    }
    return devices;
}

// A 1280x800 screen at the scale the test runs at, less a title bar (30 px) and a desktop
// panel (40 px), both scaled: the size in device pixels a window must keep to.
QSize SmallScreenRoom(const QWidget& window) {
    const double ratio = window.devicePixelRatioF();
    return QSize(1280, 800 - static_cast<int>(70 * ratio));
}

QSize DevicePixels(const QWidget& window) {
    return window.frameGeometry().size() * window.devicePixelRatioF();
}

}  // namespace

class AccessTest : public QObject {
    Q_OBJECT

private slots:
    // A tap of Space or of the arrow's own cursor key makes exactly one step, the bytes of a
    // hold's step; a cursor key of another direction does nothing.
    void aKeyTapMakesOneStep_data() {
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("other");
        QTest::addColumn<Bytes>("two_taps");
        QTest::addColumn<QString>("level");  // the tooltip after the taps
        QTest::newRow("scale up, Up") << "GRAT_UP_COM" << int(Qt::Key_Up) << int(Qt::Key_Down)
                                      << Bytes{100, 129, 100, 130} << "GRATICULE 130 of 255";
        QTest::newRow("scale down, Space")
            << "GRAT_DWN_COM" << int(Qt::Key_Space) << int(Qt::Key_Up) << Bytes{100, 127, 100, 126}
            << "GRATICULE 126 of 255";
        QTest::newRow("vertical down, Down")
            << "SHIFTDWN_COM" << int(Qt::Key_Down) << int(Qt::Key_Left) << Bytes{110, 99, 110, 98}
            << "VERTICAL POSITION 98 of 255";
        QTest::newRow("phase counter-clockwise, Left")
            << "PHASE_CCW_COM" << int(Qt::Key_Left) << int(Qt::Key_Right)
            << Bytes{120, 129, 120, 130} << "PHASE 130 of 255";
        QTest::newRow("phase clockwise, Right")
            << "PHASE_CW_COM" << int(Qt::Key_Right) << int(Qt::Key_Left)
            << Bytes{120, 127, 120, 126} << "PHASE 126 of 255";
        QTest::newRow("cursor right, Right")
            << "CUR_RIGHT_COM" << int(Qt::Key_Right) << int(Qt::Key_Up) << Bytes{130, 130}
            << "horizontal position right";
    }

    void aKeyTapMakesOneStep() {
        QFETCH(QString, arrow);
        QFETCH(int, key);
        QFETCH(int, other);
        QFETCH(Bytes, two_taps);
        QFETCH(QString, level);
        UiRig rig;
        StartSeeded(rig);
        PacedFarEnd far(rig.HandOverLine());
        QWidget* widget = Control(rig.program().form(), arrow);
        widget->setFocus();
        for (int tap = 0; tap < 2; ++tap) {
            QTest::keyPress(widget, static_cast<Qt::Key>(key));
            QTest::keyRelease(widget, static_cast<Qt::Key>(key));
        }
        QTest::keyClick(widget, static_cast<Qt::Key>(other));
        QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        Bytes line;
        for (uint8_t b : Values(far.WaitQuiet(std::chrono::milliseconds(100)))) line.push_back(b);
        QCOMPARE(line, two_taps);
        QCOMPARE(widget->toolTip(), level);
        QVERIFY(!rig.program().panel().HELD_FLAG);
    }

    // A key kept down streams at the line's pace from its first auto-repeat (or, with none,
    // after a keyboard's repeat delay) and stops at its release: at most the step under way
    // leaves after it, and auto-repeats, during the hold or queued behind the release, add
    // nothing.
    void aHeldKeyStreamsAndStopsAtItsRelease_data() {
        QTest::addColumn<bool>("repeats");
        QTest::newRow("auto-repeat") << true;
        QTest::newRow("no auto-repeat") << false;
    }

    void aHeldKeyStreamsAndStopsAtItsRelease() {
        QFETCH(bool, repeats);
        UiRig rig;
        StartSeeded(rig);
        PacedFarEnd far(rig.HandOverLine());
        PanelState& state = rig.program().panel().state;
        QWidget* arrow = Control(rig.program().form(), QStringLiteral("GRAT_DWN_COM"));
        arrow->setFocus();
        int at_release = -1;
        QTimer poll;  // runs inside the hold, as the operator's keyboard would
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (at_release >= 0) return;
            if (repeats) {
                SendKey(arrow, QEvent::KeyRelease, Qt::Key_Space, true);
                SendKey(arrow, QEvent::KeyPress, Qt::Key_Space, true);
            }
            if (state.GRAT_LEVEL > 128 - 40) return;
            at_release = state.GRAT_LEVEL;
            SendKey(arrow, QEvent::KeyRelease, Qt::Key_Space, false);
            // A repeat that was still queued behind the release.
            QCoreApplication::postEvent(
                arrow, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier,
                                     QStringLiteral(" "), true));
        });
        poll.start();
        SendKey(arrow, QEvent::KeyPress, Qt::Key_Space, false);
        if (repeats) SendKey(arrow, QEvent::KeyPress, Qt::Key_Space, true);
        QTRY_VERIFY_WITH_TIMEOUT(at_release >= 0, 20000);
        poll.stop();
        QCoreApplication::processEvents();
        const int steps = 128 - state.GRAT_LEVEL;
        // The far end may run late on a loaded machine: the steps' bytes first, then any more.
        far.WaitCount(2u * static_cast<size_t>(steps), std::chrono::seconds(10));
        const auto bytes = far.WaitQuiet();

        QVERIFY(!rig.program().panel().HELD_FLAG);
        QCOMPARE(bytes.size(), 2u * static_cast<size_t>(steps));
        for (size_t i = 0; i < bytes.size(); i += 2) {
            QCOMPARE(bytes[i].value, 100);
            QCOMPARE(int(bytes[i + 1].value), 127 - static_cast<int>(i / 2));
        }
        QVERIFY2(at_release - state.GRAT_LEVEL <= 1, "steps went on after the key's release");
        std::printf("held key (%s): %d steps, %d after the release\n",
                    repeats ? "auto-repeat" : "no auto-repeat", steps,
                    at_release - state.GRAT_LEVEL);
    }

    // Every control of both windows has a name of its own for assistive technology; these
    // say what the control does where its caption cannot.
    void everyControlHasAName_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        const char* const names[][2] = {
            {"GRAT_UP_COM", "graticule up"},
            {"GRAT_DWN_COM", "graticule down"},
            {"SHIFTUP_COM", "vertical position up"},
            {"SHIFTDWN_COM", "vertical position down"},
            {"CUR_LEFT_COM", "horizontal position left"},
            {"CUR_RIGHT_COM", "horizontal position right"},
            {"PHASE_CCW_COM", "phase counter-clockwise"},
            {"PHASE_CW_COM", "phase clockwise"},
            {"LEFT_AUD_UP", "left gain up"},
            {"LEFT_AUD_DWN", "left gain down"},
            {"RIGHT_AUD_UP", "right gain up"},
            {"RIGHT_AUD_DWN", "right gain down"},
            {"VERT_GAIN", "WAVEFORM GAIN"},
            {"PHASE_GAIN", "VECTOR GAIN"},
            {"ON_OFF_COM", "DISPLAY ON"},
            {"AUDIO", "AUDIO ON"},
            {"RECALL_HORZ", "recall horizontal position"},
            {"RECALL_PHASE", "recall phase"},
            {"STORE_VERT", "store vertical position"},
            {"RECALL_VERT", "recall vertical position"},
            {"SYN", "SYNC"},
            {"Text1", "SYNC: INT"},
            {"Text6", "WAVEFORM GAIN: 1.0"},
            {"Text8", "VECTOR GAIN: 100%"},
            {"Text13", "DISPLAY: ON"},
            {"Text10", "AUDIO: ON"},
            {"HELP_BOX", "help text"},
        };
        for (const auto& [control, name] : names) {
            QTest::newRow(control) << QString::fromLatin1(control) << QString::fromLatin1(name);
        }
    }

    void everyControlHasAName() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        form.OpenCalibration();
        form.OpenHelp();
        std::vector<QWidget*> windows = {&form, form.CalibrationWindow(), form.HelpWindow()};
        QWidget* found = nullptr;
        for (QWidget* window : windows) {
            if (!found) found = window->findChild<QWidget*>(control);
        }
        QVERIFY(found);
        QCOMPARE(Accessible(found)->text(QAccessible::Name), name);

        // Whatever takes the focus, in every window, has a name no other control there has.
        for (QWidget* window : windows) {
            std::set<QString> seen;
            for (QWidget* w : window->findChildren<QWidget*>()) {
                if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(window)) continue;
                if (w->parentWidget() && w->parentWidget()->focusProxy() == w) continue;
                const QString n = Accessible(w)->text(QAccessible::Name);
                QVERIFY2(!n.trimmed().isEmpty(), qPrintable(w->objectName() + " has no name"));
                QVERIFY2(seen.insert(n).second, qPrintable(n + " is named twice"));
            }
        }
    }

    // Assistive technology sees the arrows as buttons: a press action makes one step, the
    // description gives the level and follows it, and a status box's name follows its text.
    void arrowsAreButtonsWithLevels() {
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        QAccessibleInterface* up = Accessible(Control(form, QStringLiteral("GRAT_UP_COM")));
        QCOMPARE(up->role(), QAccessible::Button);
        QVERIFY(up->actionInterface());
        QVERIFY(up->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        QCOMPARE(up->text(QAccessible::Description), QStringLiteral("GRATICULE 128 of 255"));
        up->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(rig.WaitLine(2), (Bytes{100, 129}));
        QCOMPARE(up->text(QAccessible::Description), QStringLiteral("GRATICULE 129 of 255"));

        // A level changed by a recall is shown by the next tick.
        rig.files().WriteRecord("TELVIS.ME2", [] {
            PanelState s = ExampleState();
            s.GRAT_LEVEL = 200;
            return s;
        }());
        rig.program().panel().RecallMemory(2);
        QTRY_COMPARE(up->text(QAccessible::Description), QStringLiteral("GRATICULE 200 of 255"));

        form.OpenCalibration();
        QAccessibleInterface* left =
            Accessible(Control(*form.CalibrationWindow(), QStringLiteral("LEFT_AUD_UP")));
        QCOMPARE(left->text(QAccessible::Description), QStringLiteral("LEFT GAIN 3 of 254"));

        QTest::mouseClick(Control(form, QStringLiteral("SYN")), Qt::LeftButton);
        QCOMPARE(Accessible(form.Box(1))->text(QAccessible::Name),
                 QStringLiteral("SYNC: ") + form.Box(1)->text().trimmed());
    }

    // Alt puts the menu bar in keyboard mode, and its current item is marked.
    void theMenuBarMarksItsItemInKeyboardMode() {
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        QMenuBar* bar = form.menuBar();
        const QColor mark = bar->palette().color(QPalette::Highlight);
        auto marked = [&] {
            const QImage image = bar->grab().toImage();
            const QRect item = bar->actionGeometry(bar->actions().first());
            const double ratio = image.devicePixelRatio();
            for (int y = item.top(); y <= item.bottom(); ++y) {
                for (int x = item.left(); x <= item.right(); ++x) {
                    if (image.pixelColor(QPoint(int(x * ratio), int(y * ratio))) == mark)
                        return true;
                }
            }
            return false;
        };
        QVERIFY(!marked());
        QTest::keyPress(&form, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(&form, Qt::Key_Alt, Qt::NoModifier);
        QTRY_VERIFY(bar->hasFocus());
        QVERIFY(bar->activeAction() == nullptr || bar->activeAction() == bar->actions().first());
        QVERIFY(marked());
    }

    // SERIAL DEVICES fits a 1280x800 screen at twice the scale, with its OK on it.
    void serialDevicesFitsASmallScreen() {
        SerialDevicesDialog dialog(Devices(4), Current(), 2,
                                   QStringLiteral("/home/operator/.config/telvis/ports.conf"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize room = SmallScreenRoom(dialog);
        const QSize size = DevicePixels(dialog);
        std::printf("SERIAL DEVICES at %.0fx: %dx%d device pixels (room %dx%d)\n",
                    dialog.devicePixelRatioF(), size.width(), size.height(), room.width(),
                    room.height());
        QVERIFY(size.width() <= room.width());
        QVERIFY(size.height() <= room.height());
        for (int n = 1; n <= 4; ++n) {
            QCOMPARE(Accessible(dialog.Choice(n))->text(QAccessible::Name),
                     QStringLiteral("COM%1").arg(n));
        }
        QCOMPARE(Accessible(dialog.Choice(1))->text(QAccessible::Value),
                 QStringLiteral("/dev/ttyS0"));
        // A listed entry's tooltip holds it whole.
        QVERIFY(dialog.Choice(1)
                    ->itemData(0, Qt::ToolTipRole)
                    .toString()
                    .contains(QString::fromStdString(kById)));
    }

    // Rescan lists the devices present anew and keeps what each port shows.
    void rescanListsTheDevicesAgain() {
        int scans = 0;
        SerialDevicesDialog dialog(Devices(1), Current(), 1, QStringLiteral("ports.conf"));
        dialog.RescanWith([&scans] {
            ++scans;
            return Devices(3);
        });
        dialog.Choice(3)->setEditText(QStringLiteral("/dev/ttyUSB2"));
        QCOMPARE(dialog.Choice(1)->count(), 1);
        dialog.findChild<QPushButton*>(QStringLiteral("RESCAN"))->click();
        QCOMPARE(scans, 1);
        QCOMPARE(dialog.Choice(1)->count(), 3);
        QCOMPARE(dialog.Devices(), (std::array<std::string, 4>{"/dev/ttyS0", kById, kById + "2",
                                                               "tcp://ts1.plant.example:4001"}));
    }

    // A new path that does not exist is flagged, and kept only at a second OK.
    void anAbsentPathIsFlaggedAndKeptOnInsisting() {
        SerialDevicesDialog dialog(Devices(1), Current(), 1, QStringLiteral("ports.conf"));
        dialog.show();
        const QString absent = QStringLiteral("/dev/telvis-absent-tty");
        dialog.Choice(2)->setEditText(absent);
        auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        ok->click();
        QVERIFY(dialog.isVisible());
        auto* problem = dialog.findChild<QLabel*>(QStringLiteral("PROBLEM"));
        QVERIFY(problem->isVisible());
        QVERIFY(problem->text().startsWith(QStringLiteral("COM2: ") + absent));
        ok->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.Changed()[1], absent.toStdString());
    }

    // Each PORT item's tooltip tells the device it stands for.
    void portItemsTellTheirDevice() {
        UiRig rig;
        rig.Make();
        telvis::PortSetup setup(rig.map(), std::filesystem::path(rig.Folder()) / "ports.conf");
        rig.program().UsePorts(setup);
        auto& form = rig.program().form();
        QCOMPARE(form.Item(telvis::PortItem(1))->toolTip(), QString::fromStdString(rig.PtyPath()));
        QCOMPARE(form.Item(telvis::PortItem(2))->toolTip(),
                 QString::fromStdString(rig.map().Device(2)));
    }

    // The ports file's damaged lines are shown once, in a box that does not keep the program.
    void portsFileProblemsAreShownInTheWindow() {
        QWidget window;
        telvis::ui::ShowPortsFileProblems(&window, {});
        QVERIFY(!window.findChild<QMessageBox*>());
        telvis::ui::ShowPortsFileProblems(
            &window, {"/home/o/.config/telvis/ports.conf:3: no '=' in \"COM1\""});
        auto* box = window.findChild<QMessageBox*>();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(box->text().contains(QStringLiteral("ports.conf:3: no '='")));
        QVERIFY(!box->testAttribute(Qt::WA_QuitOnClose));
        box->close();
    }

    // The failure box's details read whole: no line is cut or scrolled sideways, and they
    // need no scrolling at all; the box fits a 1280 px screen at twice the scale.
    void failureDetailsReadWhole() {
        const QString detail =
            QStringLiteral(
                "Port: COM1\nDevice: %1\nReason: Permission denied\n"
                "The device belongs to the group dialout, which you are not in. Add yourself with\n"
                "    sudo usermod -aG dialout $USER\nthen log out and in again.")
                .arg(QString::fromStdString(kById));
        bool seen = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || seen) return;
            seen = true;
            for (QAbstractButton* b : box->buttons()) {
                if (box->buttonRole(b) == QMessageBox::ActionRole) b->click();  // Show Details...
            }
            auto* details = box->findChild<QTextEdit*>();
            QVERIFY(details && details->isVisible());
            QCoreApplication::processEvents();
            const QSizeF text = details->document()->size();
            QVERIFY2(text.height() <= details->viewport()->height(), "the details scroll");
            const QFontMetrics metrics(details->font());
            QVERIFY(details->viewport()->width() >= metrics.horizontalAdvance(QStringLiteral(
                                                        "    sudo usermod -aG dialout $USER")));
            QVERIFY(DevicePixels(*box).width() <= 1280);
            std::printf("failure box with details at %.0fx: %dx%d device pixels\n",
                        box->devicePixelRatioF(), DevicePixels(*box).width(),
                        DevicePixels(*box).height());
            box->button(QMessageBox::Ok)->click();
        });
        poll.start();
        telvis::ui::QtWindowSide::ShowCriticalBox(QStringLiteral("SERIAL PORT ERROR"),
                                                  QStringLiteral("THE PORT CAN'T BE OPENED"),
                                                  detail);
        poll.stop();
        QVERIFY(seen);
    }
};

QTEST_MAIN(AccessTest)
#include "access_test.moc"
