// The audio gains, known per side, on the whole panel: real windows offscreen, a
// pseudo-terminal as COM1, a temporary data folder, the real telvis-ctl on the control socket.
// A side trimmed by a script or in CAL AUDIO survives a restart alone; the side nobody set is
// never sent, shows as null to scripts and as "not set yet" in CAL AUDIO. And a script's
// `beep on|off` sets the check mark the operator sees.
#include <QAction>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "ctl_run.h"
#include "remote/channel.h"
#include "rig.h"
#include "run/control_server.h"
#include "ui/arrow_button.h"
#include "ui/side_windows.h"

using telvis::MenuItem;
using telvis::test::ExampleState;
using telvis::test::FullState;
using telvis::test::UiRig;
using telvis::ui::ArrowButton;
using Bytes = std::vector<int>;
namespace fs = std::filesystem;

namespace {

constexpr int kBoundMs = 20000;

using Run = telvis::test::CtlRun;
using telvis::test::RunCtl;

// The panel of the rig listening on its control socket, for as long as this lives.
class Served {
public:
    explicit Served(UiRig& rig) : server_(rig.Make().queue()) {
        std::string why;
        QString error;
        const fs::path path = telvis::ControlSocketPath(rig.Folder(), true, &why);
        if (path.empty() || !server_.Listen(path, &error)) qFatal("no socket: %s", why.c_str());
    }

private:
    telvis::ui::ControlServer server_;
};

Bytes Then(Bytes first, const Bytes& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Closes the main window (its closing bytes 78, 78), starts the panel again on the same folder,
// and returns the start-up's bytes.
Bytes Restart(UiRig& rig, size_t startup_bytes) {
    rig.program().form().close();
    if (rig.WaitLine(2) != Bytes{78, 78}) qWarning("no closing bytes");
    rig.Make();
    rig.Start();
    const Bytes line = rig.WaitLine(startup_bytes);
    QTest::qWait(50);  // nothing more comes
    return Then(line, rig.TakeLine());
}

QString Tip(telvis::ui::FORM3& cal, const char* arrow) {
    return cal.findChild<ArrowButton*>(QString::fromLatin1(arrow))->toolTip();
}

}  // namespace

class GainsTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_;

private slots:
    void initTestCase() {
        // The sockets of this run's panels go into a folder of the test's own.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    }

    // A script sets the right gain on a folder that never had one: the left stays null in
    // `state`, TELVIS.AUD keeps the right alone, and the next start sends 141 and no 140.
    void aScriptsOneSidedGainIsAloneSentAtTheNextStart() {
        UiRig rig;
        rig.files().WriteRecord(telvis::kSettingsFile, ExampleState());
        const Bytes full = FullState(ExampleState());
        {
            Served served(rig);
            rig.Start();
            QCOMPARE(rig.WaitLine(full.size()), full);  // no gain bytes

            Run state = RunCtl(rig.Folder(), {"state"});
            QCOMPARE(state.exit, 0);
            QVERIFY2(state.out.contains("\"LEFT_GAIN\":null,\"RIGHT_GAIN\":null,"),
                     qPrintable(state.out));

            QCOMPARE(RunCtl(rig.Folder(), {"gain", "right", "7"}).exit, 0);
            QCOMPARE(rig.WaitLine(2), (Bytes{141, 4}));
            state = RunCtl(rig.Folder(), {"state"});
            QVERIFY2(state.out.contains("\"LEFT_GAIN\":null,\"RIGHT_GAIN\":7,"),
                     qPrintable(state.out));
            QCOMPARE(telvis::test::ReadBytes(rig.Folder() / telvis::kGainsFile),
                     (std::vector<uint8_t>{0x00, 0x80, 7, 0}));
        }
        QCOMPARE(Restart(rig, 2 + full.size()), Then({141, 4}, full));
    }

    // The same through CAL AUDIO: a hold of the left arrow, then the window's closing. Its
    // tooltips say which side is not set yet.
    void aOneSidedTrimInCalAudioIsAloneSentAtTheNextStart() {
        UiRig rig;
        rig.files().WriteRecord(telvis::kSettingsFile, ExampleState());
        const Bytes full = FullState(ExampleState());
        rig.Start();
        QCOMPARE(rig.WaitLine(full.size()), full);

        auto& form = rig.program().form();
        form.OpenCalibration();
        telvis::ui::FORM3* cal = form.CalibrationWindow();
        QVERIFY(QTest::qWaitForWindowExposed(cal));
        for (const char* arrow : {"LEFT_AUD_UP", "LEFT_AUD_DWN"})
            QCOMPARE(Tip(*cal, arrow), QStringLiteral("LEFT GAIN not set yet"));
        QCOMPARE(Tip(*cal, "RIGHT_AUD_UP"), QStringLiteral("RIGHT GAIN not set yet"));

        // Held until the first step has reached the line.
        auto* up = cal->findChild<ArrowButton*>(QStringLiteral("LEFT_AUD_UP"));
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, up, [&] {
            if (rig.Line().size() < 2) return;
            watch.stop();
            QTest::mouseRelease(up, Qt::LeftButton);
        });
        watch.start();
        QTest::mousePress(up, Qt::LeftButton);  // the hold runs from the event loop
        QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        const Bytes hold = rig.TakeLine();
        QVERIFY(hold.size() >= 2 && hold.size() % 2 == 0);
        for (size_t i = 0; i < hold.size(); i += 2) QCOMPARE(hold[i], 140);  // never 141
        const int16_t left = rig.program().panel().gains.LEFT_GAIN;
        QVERIFY(left >= 1 && left <= telvis::kGainTop);
        cal->RefreshLevels();
        QCOMPARE(Tip(*cal, "LEFT_AUD_UP"), QStringLiteral("LEFT GAIN %1 of 254").arg(left));
        QCOMPARE(Tip(*cal, "RIGHT_AUD_DWN"), QStringLiteral("RIGHT GAIN not set yet"));

        cal->close();
        QCOMPARE(rig.WaitLine(1), Bytes{78});
        QCOMPARE(telvis::test::ReadBytes(rig.Folder() / telvis::kGainsFile),
                 (std::vector<uint8_t>{static_cast<uint8_t>(left), 0, 0x00, 0x80}));
        QCOMPARE(Restart(rig, 2 + full.size()), Then({140, telvis::HalfToEven(left)}, full));
    }

    // After a failed start-up the BEEP check mark (on, as the window opens) and the stored
    // option (off, from the record) differ: `beep off` and `beep on` set what the check mark
    // shows, and the option with it.
    void beepOnOffSetsTheCheckMark() {
        UiRig rig;
        telvis::PanelState s = ExampleState();
        s.BEEP_STATE = 0;
        s.PORT_NUMBER = 2;  // a device that is not there: the start-up fails
        rig.files().WriteRecord(telvis::kSettingsFile, s);
        Served served(rig);
        rig.Start();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.empty(), kBoundMs);
        auto checked = [&] { return rig.program().form().Item(MenuItem::BEEPCOM)->isChecked(); };
        QVERIFY(checked());
        QCOMPARE(rig.program().panel().state.BEEP_STATE, int16_t{0});

        QCOMPARE(RunCtl(rig.Folder(), {"beep", "off"}).exit, 0);
        QVERIFY(!checked());
        QCOMPARE(rig.program().panel().state.BEEP_STATE, int16_t{0});
        QCOMPARE(RunCtl(rig.Folder(), {"beep", "on"}).exit, 0);
        QVERIFY(checked());
        QCOMPARE(rig.program().panel().state.BEEP_STATE, int16_t{1});
        QVERIFY(rig.TakeLine().empty());
    }
};

QTEST_MAIN(GainsTest)
#include "gains_test.moc"
