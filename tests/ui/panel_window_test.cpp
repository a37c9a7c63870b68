// The panel's windows driven as an operator would, on the offscreen platform, with a
// pseudo-terminal at the far end of COM1 and a temporary data folder.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "rig.h"
#include "ui/arrow_button.h"
#include "ui/side_windows.h"

using telvis::AudioGains;
using telvis::MenuItem;
using telvis::PanelState;
using telvis::test::ExampleState;
using telvis::test::FullState;
using telvis::test::Message;
using telvis::test::UiRig;
using telvis::ui::ArrowButton;
using Bytes = std::vector<int>;

// Drives the panel's main window, its calibration window and its help window through a UiRig, and
// checks what reaches the line, the boxes, the check marks, the messages and the data files. Each
// slot builds its own rig, so no state passes from one test to the next. Most slots seed the
// settings and gains files, start the program, act with mouse, key or menu events, and then read
// the results. StartSeeded drains the start-up bytes, so a later WaitLine or TakeLine sees only
// what the test's own action sent. Each data-driven pair has a _data slot that declares columns
// and rows, and a slot that fetches them with QFETCH. Bytes is registered here so it can be one of
// those columns.
Q_DECLARE_METATYPE(Bytes)

namespace {

// These strings are compared character for character with what the program shows, so they must
// match its wording exactly.
const QString kPortErrorTitle = QStringLiteral("SERIAL PORT ERROR");
const QString kStartupTitle = QStringLiteral("THE PROGRAM CAN'T OPEN THE SERIAL PORT");
const QString kStartupText = QStringLiteral(
    "Use 'Options' bar to select the port\nyou have connecteed to the TELVIS.\n"
    "Also connect the CTS to the RTS pin\nand connect the DTR to the DSR pin\n"
    "on the serial port connector");

// A folder seeded with the example panel and gains 3 (left) and 5 (right).
void Seed(UiRig& rig, const PanelState& state = ExampleState()) {
    // The settings record and the gains are read at start-up, so Seed must run before rig.Start.
    rig.files().WriteRecord(telvis::kSettingsFile, state);
    rig.files().WriteGains(AudioGains{3, 5});
}

// Starts a seeded panel and takes the start-up bytes off the line.
void StartSeeded(UiRig& rig, const PanelState& state = ExampleState()) {
    Seed(rig, state);
    rig.Start();
    // Waiting for the window to be exposed means later mouse and key events reach a shown widget.
    QVERIFY(QTest::qWaitForWindowExposed(&rig.program().form()));
    // The 4 is the gains group {140, 2, 141, 2} that startUpSendsGainsAndFullStateAndFillsBoxes
    // expects ahead of the full state. Taking both off the line leaves it empty for the test's own
    // action.
    rig.WaitLine(4 + FullState(state).size());
}

// Unlike findChild followed by QVERIFY, a missing control stops the whole run through qFatal
// instead of returning null, so callers never check the result.
template <typename T>
T* Find(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no control %s", name);
    return found;
}

// Boxes are addressed by number, 1 to 14 in the tests below.
QString BoxText(UiRig& rig, int box) {
    return rig.program().form().Box(box)->text();
}

// The colour a box shows is read from its palette's Base role.
QColor BoxColour(UiRig& rig, int box) {
    return rig.program().form().Box(box)->palette().color(QPalette::Base);
}

bool IsChecked(UiRig& rig, MenuItem item) {
    return rig.program().form().Item(item)->isChecked();
}

// Presses an arrow with `button` and lets it go from a timer, which fires inside the hold.
// Released after `ms`, and not before `ready` says so (when given): a loaded machine may take
// longer than the hold to make its first steps.
void Hold(ArrowButton* arrow, Qt::MouseButton button, int ms = 30,
          const std::function<bool()>& ready = {}) {
    // Measures the hold from just before the press, so the release can wait for at least `ms`
    // milliseconds.
    QElapsedTimer held;
    QTimer watch;
    // A 1 ms interval polls the release condition often, so the hold does not run much longer than
    // it needs to.
    watch.setInterval(1);
    // The lambda captures locals by reference. Hold does not return until the arrow is no longer
    // held, so those locals outlive every tick. Using `arrow` as the context drops the connection
    // if the arrow is destroyed.
    QObject::connect(&watch, &QTimer::timeout, arrow, [&] {
        // Each tick returns early until both the time has passed and `ready` (when given) agrees.
        // With ms = 30 and a ready that needs two steps, a slow machine keeps holding past 30 ms.
        if (held.elapsed() < ms || (ready && !ready())) return;
        // The timer stops before the release, so a later tick cannot send a second release.
        watch.stop();
        QTest::mouseRelease(arrow, button);
    });
    held.start();
    watch.start();
    QTest::mousePress(arrow, button);  // hands the hold to the queue
    // Spins the event loop for up to 30 s until the arrow reports that its hold has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!arrow->Held(), 30000);
}

// The stream of a held level arrow: prefix and level, pair after pair.
void CheckStream(const Bytes& line, int prefix, int first, int step, int top) {
    // A stream must hold at least one prefix/level pair and no stray half pair.
    QVERIFY2(line.size() >= 2 && line.size() % 2 == 0, "the stream is whole pairs");
    int expected = first;
    for (size_t i = 0; i < line.size(); i += 2) {
        QCOMPARE(line[i], prefix);
        QCOMPARE(line[i + 1], expected);
        // Each level is clamped to 0..top, so a stream that reaches an end repeats the end value.
        // With first 254, step 1 and top 255, the expected levels are 254, 255, 255 and so on.
        expected = std::clamp(expected + step, 0, top);
    }
}

}  // namespace

// Every private slot below is a test, run by QTest in the order declared. The private helpers at
// the end are plain static functions and are not run as tests.
class PanelWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startUpSendsGainsAndFullStateAndFillsBoxes() {
        UiRig rig;
        Seed(rig);
        rig.Start();
        // The gains group goes first, and the full state follows it on the same line.
        Bytes expected = {140, 2, 141, 2};
        const Bytes full = FullState(ExampleState());
        expected.insert(expected.end(), full.begin(), full.end());
        QCOMPARE(rig.WaitLine(expected.size()), expected);

        // The texts keep their leading spaces, and QCOMPARE checks them exactly, padding included.
        const std::map<int, QString> boxes = {
            {1, "  INT"},   {2, " OFF"},     {3, "  WFM"},  {4, " NORM"},  {5, " FLAT"},
            {6, "  1.0"},   {7, "    H"},    {8, "  100%"}, {9, "  RUN"},  {10, "    ON"},
            {11, "   PPM"}, {12, "    OFF"}, {13, "  ON"},  {14, "    A"},
        };
        for (const auto& [box, text] : boxes) QCOMPARE(BoxText(rig, box), text);
        QCOMPARE(BoxColour(rig, 1), QColor(0, 255, 0));
        QCOMPARE(BoxColour(rig, 13), QColor(0, 255, 0));
        QCOMPARE(BoxColour(rig, 14), QColor(255, 255, 0));  // the input box keeps its yellow
        QVERIFY(rig.messages.empty());
        QVERIFY(rig.program().form().isVisible());
        // The SYN button holds the focus once the window is up.
        QCOMPARE(rig.program().form().focusWidget()->objectName(), QStringLiteral("SYN"));
    }

    // A status box keeps its place in the focus order, its text and its colour, but takes no
    // typing and no pasting: what it shows is what the instrument was told.
    void statusBoxesAreForReading() {
        UiRig rig;
        StartSeeded(rig);
        QLineEdit* sync = rig.program().form().Box(1);
        const QColor colour = BoxColour(rig, 1);
        // The box still takes focus by tab and by click, so it keeps its place in the focus order.
        QCOMPARE(sync->focusPolicy(), Qt::StrongFocus);
        // Typing, deleting, cutting and pasting (both by Ctrl+V and by Shift+Insert) are all tried
        // against the box.
        QTest::keyClicks(sync, QStringLiteral("HEON?"));
        QTest::keyClick(sync, Qt::Key_Backspace);
        QTest::keyClick(sync, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(sync, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(sync, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(BoxText(rig, 1), QStringLiteral("  INT"));
        QCOMPARE(BoxColour(rig, 1), colour);
        // None of those keys sends anything to the instrument.
        QVERIFY(rig.TakeLine().empty());
    }

    void startUpWithoutPortReportsAndLeavesPanelEmpty() {
        UiRig rig;
        // With no port chosen, the start-up cannot send, so it reports the problem instead.
        rig.files().WriteRecord(telvis::kSettingsFile, PanelState{});  // port 0
        rig.Start();
        QCOMPARE(rig.messages, (std::vector<Message>{{kStartupTitle, kStartupText}}));
        // The report comes with one beep.
        QCOMPARE(rig.beeps, 1);
        // All fourteen boxes stay empty, because no state was applied.
        for (int box = 1; box <= 14; ++box) QCOMPARE(BoxText(rig, box), QString());
        // BEEP and all four COM items show as checked in this state.
        for (MenuItem item : {MenuItem::BEEPCOM, MenuItem::COM1COM, MenuItem::COM2COM,
                              MenuItem::COM3COM, MenuItem::COM4COM}) {
            QVERIFY(IsChecked(rig, item));
        }
        QVERIFY(rig.program().form().isVisible());
        // Nothing reaches the line without a port.
        QVERIFY(rig.TakeLine().empty());
    }

    void clickSendsItsCodeAndShowsItsState_data() {
        QTest::addColumn<QString>("button");
        // A row whose box is 0 skips the box check in the test slot.
        QTest::addColumn<int>("box");  // 0: the button has no box
        QTest::addColumn<QString>("text");
        QTest::addColumn<Bytes>("bytes");
        // From the example panel.
        QTest::newRow("SYNC") << "SYN" << 1 << "  EXT" << Bytes{91, 78};
        QTest::newRow("CAL") << "CALIB" << 2 << " ON" << Bytes{93, 78};
        QTest::newRow("MIX") << "MIX" << 4 << "  MIX" << Bytes{41, 78};
        QTest::newRow("display ON") << "ON_OFF_COM" << 13 << " OFF" << Bytes{71, 78};
        QTest::newRow("STORE") << "PERSISTANCE" << 9 << "  FRZ" << Bytes{98, 78};
        QTest::newRow("IN A/B") << "IN_AB" << 14 << "    B" << Bytes{75, 78};
        QTest::newRow("FILTER") << "FILTER" << 5 << " LPASS" << Bytes{11, 78};
        QTest::newRow("vertical GAIN") << "VERT_GAIN" << 6 << "  VAR" << Bytes{21, 78};
        QTest::newRow("phase GAIN") << "PHASE_GAIN" << 8 << "   75%" << Bytes{31, 78};
        QTest::newRow("PAL SW") << "PAL_SW" << 12 << "  ON" << Bytes{95, 78};
        QTest::newRow("audio ON") << "AUDIO" << 10 << "    OFF" << Bytes{51, 78};
        QTest::newRow("P/V") << "PPM_VU" << 11 << "     VU" << Bytes{53, 78};
        QTest::newRow("H") << "H" << 7 << "    H" << Bytes{1, 78};
        QTest::newRow("V") << "V" << 7 << "    V" << Bytes{2, 78};
        QTest::newRow("H MAG") << "HMAG" << 7 << " HMAG" << Bytes{3, 78};
        QTest::newRow("V MAG") << "VMAG" << 7 << " VMAG" << Bytes{4, 78};
        QTest::newRow("2H") << "H2" << 7 << "   2H" << Bytes{5, 78};
        QTest::newRow("2V") << "V2" << 7 << "   2V" << Bytes{6, 78};
        QTest::newRow("WFMVEC") << "WFM_VECT" << 3 << "  VEC" << Bytes{61, 78};
        QTest::newRow("TOP BOT") << "TOP_BTM" << 3 << "   TOP" << Bytes{63, 78};
        // One click can send more than one pair. WaitLine waits for all four bytes before
        // comparing.
        QTest::newRow("SIZE") << "HALF" << 3 << "   TOP" << Bytes{63, 78, 66, 78};
        QTest::newRow("horizontal recall") << "RECALL_HORZ" << 0 << "" << Bytes{133, 78};
        QTest::newRow("phase recall") << "RECALL_PHASE" << 0 << "" << Bytes{123, 78};
        // This row's second byte is 100, not the 78 that every other row has.
        QTest::newRow("R, nothing stored") << "RECALL_VERT" << 0 << "" << Bytes{110, 100};
    }

    void clickSendsItsCodeAndShowsItsState() {
        QFETCH(QString, button);
        QFETCH(int, box);
        QFETCH(QString, text);
        QFETCH(Bytes, bytes);
        UiRig rig;
        // Each row starts from a fresh seeded panel, so the rows do not change one another's
        // state.
        StartSeeded(rig);
        // findChild with QVERIFY fails only this row when a name is wrong, where Find would stop
        // the run.
        auto* push = rig.program().form().findChild<QPushButton*>(button);
        QVERIFY(push);
        QTest::mouseClick(push, Qt::LeftButton);
        QCOMPARE(rig.WaitLine(bytes.size()), bytes);
        if (box != 0) QCOMPARE(BoxText(rig, box), text);
        QVERIFY(rig.messages.empty());
    }

    // A field that matches no state (a damaged or old record: FORMAT_SELECT 0, a negative
    // mode) has no code: the start-up's group and a press send nothing for it, never again
    // whatever byte went last. The next bytes on the line are the next press's own.
    void aStateMatchingNothingSendsNothing() {
        UiRig rig;
        PanelState old = ExampleState();
        // FORMAT_SELECT 0 and the negative modes below are the states the test's comment calls
        // matching nothing.
        old.FORMAT_SELECT = 0;
        old.SYN_STATE = -3;
        old.TOP_BTM_STATE = -1;
        old.HALF_STATE = -2;
        Seed(rig, old);
        rig.Start();
        Bytes expected = {140, 2, 141, 2};
        Bytes full = FullState(ExampleState());
        // The higher index is erased first, so index 7 still names the sync byte. Erasing 7 first
        // would shift the format byte from 9 to 8.
        full.erase(full.begin() + 9);  // the format group's byte
        full.erase(full.begin() + 7);  // the sync group's
        expected.insert(expected.end(), full.begin(), full.end());
        QCOMPARE(rig.WaitLine(expected.size()), expected);
        // Of these four clicks, only RECALL_HORZ should reach the line. Its pair is the only one
        // expected after the start-up.
        for (const char* button : {"SYN", "TOP_BTM", "HALF", "RECALL_HORZ"})
            QTest::mouseClick(Find<QPushButton>(rig.program().form(), button), Qt::LeftButton);
        QCOMPARE(rig.WaitLine(2), (Bytes{133, 78}));
        // Nothing follows that pair.
        QVERIFY(rig.TakeLine().empty());
        QVERIFY(rig.messages.empty());
    }

    // R recalls the vertical position on the port the operator chose, as every other button,
    // not on the port of the last exchange (here the start-up's, which failed).
    void recallVertGoesToTheChosenPort() {
        UiRig rig;
        PanelState on_com2 = ExampleState();
        // Port 2 has no working device in this rig, so the start-up fails and reports.
        on_com2.PORT_NUMBER = 2;  // absent
        Seed(rig, on_com2);
        rig.Start();
        QCOMPARE(rig.messages, (std::vector<Message>{{kStartupTitle, kStartupText}}));
        // Choosing COM1 gives the program a port that works, and the owed start-up goes out on it.
        rig.program().form().Item(MenuItem::COM1COM)->trigger();
        // The start-up that failed goes first, now that the port works.
        rig.WaitLine(4 + FullState(on_com2).size());
        // Clears anything left after the start-up, so the next WaitLine sees only the recall's
        // pair.
        rig.TakeLine();
        QTest::mouseClick(Find<QPushButton>(rig.program().form(), "RECALL_VERT"), Qt::LeftButton);
        QCOMPARE(rig.WaitLine(2), (Bytes{110, 100}));
        // Still only the start-up's message, so the recall did not fail on port 2.
        QCOMPARE(rig.messages.size(), size_t(1));
    }

    void syncCyclesThroughItsStates() {
        UiRig rig;
        StartSeeded(rig);
        auto* syn = Find<QPushButton>(rig.program().form(), "SYN");
        // Each step gives the box text, its colour and the code sent, in the order the clicks
        // reach them, starting from the example panel's INT.
        const struct {
            const char* text;
            QColor colour;
            int code;
        } cycle[] = {{"  EXT", QColor(255, 0, 0), 91},
                     {"  HFT", QColor(127, 127, 127), 92},
                     {"  INT", QColor(0, 255, 0), 90}};
        for (const auto& step : cycle) {
            QTest::mouseClick(syn, Qt::LeftButton);
            // Each click sends its own pair, and the box changes only after that.
            QCOMPARE(rig.WaitLine(2), (Bytes{step.code, 78}));
            QCOMPARE(BoxText(rig, 1), QString::fromLatin1(step.text));
            QCOMPARE(BoxColour(rig, 1), step.colour);
        }
    }

    void heldArrowStreamsUntilReleased_data() {
        QTest::addColumn<QString>("arrow");
        // The rows hold the arrow with each of the three mouse buttons, and all three must stream.
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<int>("first");  // the first level sent
        QTest::addColumn<int>("step");
        QTest::newRow("scale up, left button")
            << "GRAT_UP_COM" << Qt::LeftButton << 100 << 129 << 1;
        QTest::newRow("scale up, right button")
            << "GRAT_UP_COM" << Qt::RightButton << 100 << 129 << 1;
        QTest::newRow("scale down, middle button")
            << "GRAT_DWN_COM" << Qt::MiddleButton << 100 << 127 << -1;
        QTest::newRow("vertical down") << "SHIFTDWN_COM" << Qt::LeftButton << 110 << 99 << -1;
        QTest::newRow("phase counter-clockwise raises")
            << "PHASE_CCW_COM" << Qt::LeftButton << 120 << 129 << 1;
        QTest::newRow("phase clockwise lowers")
            << "PHASE_CW_COM" << Qt::LeftButton << 120 << 127 << -1;
    }

    void heldArrowStreamsUntilReleased() {
        QFETCH(QString, arrow);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, prefix);
        QFETCH(int, first);
        QFETCH(int, step);
        UiRig rig;
        StartSeeded(rig);
        auto* widget = rig.program().form().findChild<ArrowButton*>(arrow);
        QVERIFY(widget);
        // A copy of the state, so later reads compare against the levels before the press.
        const PanelState before = rig.program().panel().state;
        // The hold is released only after two steps in total, summed over the three levels. Only
        // one arrow is held, so in practice this means two steps of one level, such as a change of
        // 2 in GRAT_LEVEL.
        Hold(widget, button, 30, [&] {
            const PanelState& now = rig.program().panel().state;
            return std::abs(now.GRAT_LEVEL - before.GRAT_LEVEL) +
                       std::abs(now.SHIFT_LEVEL - before.SHIFT_LEVEL) +
                       std::abs(now.PHASE_LEVEL - before.PHASE_LEVEL) >=
                   2;
        });
        // The release clears the panel's hold flag.
        QVERIFY(!rig.program().panel().HELD_FLAG);
        Bytes line = rig.TakeLine();
        // Levels are checked against a top of 255.
        CheckStream(line, prefix, first, step, 255);
        // Two pairs is the least that the ready condition allows.
        QVERIFY2(line.size() >= 4, "a 30 ms hold makes more than one step");
        // The sends are made inside the hold: once it has returned, nothing more comes.
        QVERIFY(rig.TakeLine().empty());
    }

    void cursorArrowsStreamTheirCode_data() {
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<int>("code");
        QTest::newRow("right") << "CUR_RIGHT_COM" << 130;
        QTest::newRow("left") << "CUR_LEFT_COM" << 132;
    }

    void cursorArrowsStreamTheirCode() {
        QFETCH(QString, arrow);
        QFETCH(int, code);
        UiRig rig;
        StartSeeded(rig);
        // Found with findChild and used unchecked, so a wrong name fails inside Hold rather than
        // at a QVERIFY.
        Hold(rig.program().form().findChild<ArrowButton*>(arrow), Qt::LeftButton);
        const Bytes line = rig.TakeLine();
        QVERIFY(!line.empty());
        // Every byte of the stream is the same code. Bytes(n, code) builds n copies to compare
        // with.
        QCOMPARE(Bytes(line.size(), code), line);
    }

    // The pacing timer sleeps while the panel is idle; it ticks during a hold, and the arrow's
    // level follows the steps meanwhile.
    void thePacingTimerRunsOnlyWhileItIsNeeded() {
        UiRig rig;
        StartSeeded(rig);
        const telvis::ui::ShownSide& side = rig.program().side();
        // Waits for the timer to stop after the start-up's transmission.
        QTRY_VERIFY(!side.Pacing());
        auto* up = Find<ArrowButton>(rig.program().form(), "GRAT_UP_COM");
        // A reference into the live state, so the ready check reads the levels as the hold changes
        // them.
        const PanelState& state = rig.program().panel().state;
        bool paced = false;
        QString shown;
        Hold(up, Qt::LeftButton, 30, [&] {
            // Once pacing is seen, it stays seen, even if a later tick catches the timer idle.
            paced = paced || side.Pacing();
            shown = up->toolTip();  // during the hold
            // The release waits until pacing was seen, GRAT_LEVEL has passed 130, and the tooltip
            // shows a level other than 128. So the tooltip read during the hold has already moved.
            return paced && state.GRAT_LEVEL > 130 &&
                   shown != QStringLiteral("GRATICULE 128 of 255");
        });
        QVERIFY(paced);
        // The tooltip read during the hold shows a level in the hundreds.
        QVERIFY2(shown.startsWith(QLatin1String("GRATICULE 1")), qPrintable(shown));
        // After the release, the timer stops again.
        QTRY_VERIFY(!side.Pacing());
        // Once idle, the tooltip names the final level.
        QCOMPARE(up->toolTip(), QStringLiteral("GRATICULE %1 of 255").arg(state.GRAT_LEVEL));
    }

    // Without a window no widget is made; the start-up fills the boxes and check marks where
    // every viewer reads them as the window's does, a failure goes to the presenter with its
    // details, and closing sends the closing bytes.
    void headlessMakesNoWidgetAndShowsWhatTheWindowShows() {
        // A windowed rig gives the reference boxes, check marks and widget count for the headless
        // one.
        UiRig windowed;
        StartSeeded(windowed);
        // Counted while the windowed rig's widgets exist. The headless program must not add to
        // this number.
        const int widgets = static_cast<int>(QApplication::allWidgets().size());
        UiRig rig;
        Seed(rig);
        // An empty first argument and Headless mode. Start is called on the returned program
        // directly.
        telvis::ui::Program& program = rig.Make({}, telvis::ui::Program::Mode::Headless);
        program.Start();
        const Bytes full = FullState(ExampleState());
        // Only the length is compared here, as 4 gains bytes plus the full state.
        QCOMPARE(rig.WaitLine(4 + full.size()).size(), 4 + full.size());
        QVERIFY(!program.Windowed());
        QCOMPARE(static_cast<int>(QApplication::allWidgets().size()), widgets);
        for (int box = 1; box <= 14; ++box) {
            const auto& shown = program.side().Shown(box);
            QCOMPARE(QString::fromStdString(shown.text), BoxText(windowed, box));
            QCOMPARE(shown.colour, windowed.program().side().Shown(box).colour);
        }
        for (int n = 1; n <= 4; ++n) {
            // PortItem(n) maps 1..4 to the COM menu items, and the headless program must report
            // the same checks as the window.
            QCOMPARE(program.side().Checked(telvis::PortItem(n)),
                     IsChecked(windowed, telvis::PortItem(n)));
        }
        QTRY_VERIFY(!program.side().Pacing());

        // Queued as from a browser: port 2 first, then a SYN click. The click is the send that
        // fails.
        program.queue().Enqueue(telvis::Origin::Browser,
                                telvis::Action::Numbered(telvis::Action::Kind::Port, 2));
        program.queue().Enqueue(telvis::Origin::Browser,
                                telvis::Action::Clicked(telvis::Control::SYN));
        QVERIFY(telvis::test::WaitIdle(program.queue()));
        // One failure gives one message, carrying the port error title.
        QCOMPARE(rig.messages.size(), size_t(1));
        QCOMPARE(rig.messages[0].title, kPortErrorTitle);
        // The details name the rig's absent-com path under the data folder as the device.
        QVERIFY2(rig.details[0].contains(QStringLiteral("Device: ") + rig.Folder().c_str() +
                                         QStringLiteral("/absent-com")),
                 qPrintable(rig.details[0]));
        // The failed click leaves box 1 as the windowed panel shows it.
        QCOMPARE(QString::fromStdString(program.side().Shown(1).text), BoxText(windowed, 1));

        // Back to port 1, so the closing bytes below have a working line.
        program.queue().Enqueue(telvis::Origin::Browser,
                                telvis::Action::Numbered(telvis::Action::Kind::Port, 1));
        QVERIFY(telvis::test::WaitIdle(program.queue()));
        QVERIFY(program.CloseAll());
        // Closing sends {78, 78}, the same closing bytes that the main window sends.
        QCOMPARE(rig.WaitLine(2), (Bytes{78, 78}));
        // Even after the whole run, the headless program has made no widget.
        QCOMPARE(QApplication::allWidgets().size(), widgets);
    }

    void choosingPortLeavesOneCheck_data() {
        QTest::addColumn<int>("port");
        // One row for each COM port, named COM1 to COM4.
        for (int n = 1; n <= 4; ++n) QTest::addRow("COM%d", n) << n;
    }

    void choosingPortLeavesOneCheck() {
        QFETCH(int, port);
        UiRig rig;
        StartSeeded(rig);
        // Start-up may have beeped, so the count is taken after it.
        const int beeps = rig.beeps;
        rig.program().form().Item(telvis::PortItem(port))->trigger();
        // The choice is handled through the queue, so it must be idle before the checks.
        QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        // Exactly one COM item stays checked, the one chosen.
        for (int n = 1; n <= 4; ++n) QCOMPARE(IsChecked(rig, telvis::PortItem(n)), n == port);
        QCOMPARE(rig.program().panel().state.PORT_NUMBER, port);
        QCOMPARE(rig.beeps, beeps + 1);  // BEEP is checked
        // Choosing a port after a successful start-up sends nothing.
        QVERIFY(rig.TakeLine().empty());
    }

    // A start-up whose device failed (a USB adapter not plugged in yet) is owed as one that
    // found no device chosen: once the port in use is given a device that works, the gains
    // and the whole state go, once, and the boxes show them.
    void aFailedStartUpIsSentOnceThePortWorks() {
        UiRig rig;
        PanelState state = ExampleState();
        state.PORT_NUMBER = 2;  // its device absent
        rig.files().WriteRecord(telvis::kSettingsFile, state);
        rig.files().WriteGains(telvis::AudioGains{3, 5});
        rig.Start();
        // The failed start-up has been handled and reported before the checks.
        QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        QCOMPARE(rig.messages.size(), size_t(1));
        // Box 1 stays empty because the state was never sent.
        QCOMPARE(BoxText(rig, 1), QString());

        // A fresh pseudo-terminal stands for the device that has just been plugged in. SetDevice
        // points port 2 at it.
        telvis::test::Pty plugged;
        rig.map().SetDevice(2, plugged.slave_path());
        for (int time = 0; time < 2; ++time) {  // the second choice owes nothing any more
            rig.program().form().Item(MenuItem::COM2COM)->trigger();
            QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        }
        const Bytes gains = {140, 2, 141, 2};
        Bytes sent;
        // Reads everything the new device received, widening each byte to int so it compares with
        // Bytes.
        for (uint8_t b : plugged.ReadUntilQuiet()) sent.push_back(b);
        Bytes expected = gains;
        for (int b : FullState(state)) expected.push_back(b);
        // Exactly one gains group and one full state, though COM2 was chosen twice.
        QCOMPARE(sent, expected);
        QCOMPARE(BoxText(rig, 1), QStringLiteral("  INT"));
        // No message beyond the one from the first failure.
        QCOMPARE(rig.messages.size(), size_t(1));
    }

    void commandOnAnAbsentPortIsReported() {
        UiRig rig;
        StartSeeded(rig);
        // COM3 has no device in this rig, so the SYN click that follows fails on it.
        rig.program().form().Item(MenuItem::COM3COM)->trigger();
        QTest::mouseClick(Find<QPushButton>(rig.program().form(), "SYN"), Qt::LeftButton);
        QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        QCOMPARE(rig.messages.size(), size_t(1));
        QCOMPARE(rig.messages[0].title, kPortErrorTitle);
        QCOMPARE(rig.messages[0].text,
                 QStringLiteral("CAN'T OPEN THE SERIAL PORT !\nUSE OPTIONS TO SELECT THE PORT\n"
                                "YOU MUST LINK THE RTS & CTS PINS\nAND ALSO LINK THE DTR & DSR "
                                "PINS\nSEE YOUR COMPUTER HANDBOOK "));
        // The reason goes with it, behind "Show Details...".
        QCOMPARE(rig.details.size(), size_t(1));
        // The absent device path, built the same way the rig's folder path is.
        const QString absent = QString::fromStdString((rig.Folder() / "absent-com").string());
        // The details begin with the port, the device and the system's reason text for a missing
        // file.
        QVERIFY2(rig.details[0].startsWith(QStringLiteral("Port: COM3\nDevice: ") + absent +
                                           QStringLiteral("\nReason: No such file or directory\n")),
                 qPrintable(rig.details[0]));
        QVERIFY2(rig.details[0].contains(QStringLiteral("OPTIONS > SERIAL DEVICES...")),
                 qPrintable(rig.details[0]));
    }

    // F10 opens the menu bar's first menu, as the manual says.
    void f10OpensTheMenus() {
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        // The window must be active for F10 to reach it, so it is shown, activated and waited for.
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_F10);
        // The menu opens as a popup, which may take a few event-loop turns.
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        QCOMPARE(form.menuBar()->activeAction()->text(), QStringLiteral("OPTIONS"));
        // Closes the popup so no open menu is left behind.
        QApplication::activePopupWidget()->close();
        // Opening a menu sends nothing.
        QVERIFY(rig.TakeLine().empty());
    }

    void beepToggleFollowsTheCheckMark() {
        UiRig rig;
        StartSeeded(rig);
        QAction* beep = rig.program().form().Item(MenuItem::BEEPCOM);
        // Each trigger flips the check. BEEP_STATE follows it as 0 or 1 once the queue is idle.
        beep->trigger();
        QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        QVERIFY(!beep->isChecked());
        QCOMPARE(rig.program().panel().state.BEEP_STATE, int16_t(0));
        beep->trigger();
        QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        QVERIFY(beep->isChecked());
        QCOMPARE(rig.program().panel().state.BEEP_STATE, int16_t(1));
    }

    void memoryThreeSavesAndRecalls() {
        UiRig rig;
        StartSeeded(rig);
        // Form1Click is defined among the private helpers below.
        Form1Click(rig, "SYN");  // sync now EXT
        rig.WaitLine(2);
        // The memory actions are found by their object names, SAV3 and RCL3.
        rig.program().form().findChild<QAction*>(QStringLiteral("SAV3"))->trigger();
        QVERIFY(telvis::test::WaitIdle(rig.program().queue()));
        PanelState saved;
        rig.files().ReadRecord(telvis::MemoryFile(3), saved);
        // The stored record holds SYN_STATE 2 for the EXT set by the first click.
        QCOMPARE(saved.SYN_STATE, int16_t(2));

        // The sync changes again, so the recall below has to bring EXT back.
        Form1Click(rig, "SYN");  // sync now HFT
        rig.WaitLine(2);
        rig.program().form().findChild<QAction*>(QStringLiteral("RCL3"))->trigger();
        // A recall sends the saved full state without the gains group.
        QCOMPARE(rig.WaitLine(FullState(saved).size()), FullState(saved));
        QCOMPARE(BoxText(rig, 1), QStringLiteral("  EXT"));
        // The whole in-memory state equals the saved record.
        QCOMPARE(rig.program().panel().state, saved);
    }

    void windowsRefuseTheOperatorDuringATransmission() {
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        // Saves the current panel, so RCL1 has a full state to send.
        form.findChild<QAction*>(QStringLiteral("SAV1"))->trigger();
        // `closed` starts true, so the check at the end passes only if close() really refused.
        // `tried` proves that the timer ran at all.
        bool closed = true;
        bool tried = false;
        // Fires inside the paced transmission that the recall runs.
        QTimer::singleShot(15, &form, [&] {
            tried = true;
            closed = form.close();
            form.OpenHelp();
            form.OpenCalibration();
        });
        form.findChild<QAction*>(QStringLiteral("RCL1"))->trigger();
        // Waits up to 30 s for both the timer's attempts and the end of the recall.
        QTRY_VERIFY_WITH_TIMEOUT(tried && rig.program().queue().Idle(), 30000);
        QVERIFY(!closed);
        QVERIFY(form.isVisible());
        QVERIFY(!form.HelpWindow());
        QVERIFY(!form.CalibrationWindow());
        // Only the recall reached the line: no closing bytes.
        QCOMPARE(rig.WaitLine(FullState(ExampleState()).size()), FullState(ExampleState()));
        QVERIFY(rig.TakeLine().empty());
    }

    void closingMainWindowSavesAndSendsClosingBytes() {
        UiRig rig;
        StartSeeded(rig);
        Form1Click(rig, "SYN");
        rig.WaitLine(2);
        // The help window stays open, so the program keeps running after the main window closes.
        rig.program().form().OpenHelp();
        QVERIFY(rig.program().form().close());
        QCOMPARE(rig.WaitLine(2), (Bytes{78, 78}));
        PanelState written;
        rig.files().ReadRecord(telvis::kSettingsFile, written);
        // The settings file holds the state as it is in memory, including the click's EXT.
        QCOMPARE(written, rig.program().panel().state);
        QCOMPARE(written.SYN_STATE, int16_t(2));
        // The help window stays open, and with it the program.
        QVERIFY(rig.program().form().HelpWindow()->isVisible());
        // Only the help window is counted as open.
        QCOMPARE(rig.program().form().OpenWindows(), 1);
    }

    void closingCalibrationSavesGainsAndSendsOneByte() {
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        form.OpenCalibration();
        telvis::ui::FORM3* cal = form.CalibrationWindow();
        QVERIFY(cal->isVisible());
        QVERIFY(rig.TakeLine().empty());  // opening sends nothing
        QVERIFY(cal->close());
        // Closing calibration sends one byte, where the main window sends two.
        QCOMPARE(rig.WaitLine(1), Bytes{78});
        AudioGains written;
        rig.files().ReadGains(written);
        // Without any trimming, the written gains are still the seeded 3 and 5.
        QCOMPARE(written, (AudioGains{3, 5}));
        QVERIFY(form.isVisible());
    }

    // A data file that cannot be written when a window closes is reported, and the closing
    // bytes still reach the line.
    void closingWithAnUnwritableFileStillSendsTheClosingBytes_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("file");
        QTest::addColumn<Bytes>("bytes");
        QTest::newRow("main window") << "Form1"
                                     << "TELVIS.SET" << Bytes{78, 78};
        QTest::newRow("calibration") << "FORM3"
                                     << "TELVIS.AUD" << Bytes{78};
    }

    void closingWithAnUnwritableFileStillSendsTheClosingBytes() {
        QFETCH(QString, window);
        QFETCH(QString, file);
        QFETCH(Bytes, bytes);
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        form.OpenCalibration();
        // Clears the line, so the next WaitLine sees only the closing bytes.
        rig.TakeLine();
        const std::filesystem::path path = rig.Folder() / file.toStdString();
        // The file is removed first, because create_directory does not replace an existing file.
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);  // nothing can be written over it
        // Selects which window to close from the row's name. Any name other than Form1 closes
        // calibration.
        QWidget* closing = window == "Form1" ? static_cast<QWidget*>(&form)
                                             : static_cast<QWidget*>(form.CalibrationWindow());
        QVERIFY(closing->close());
        QCOMPARE(rig.WaitLine(bytes.size()), bytes);
        // The write failure gives exactly one message.
        QCOMPARE(rig.messages.size(), size_t(1));
        QCOMPARE(rig.messages[0].title, QStringLiteral("FILE ERROR"));
        // The message text begins with the failing file's name.
        QVERIFY2(rig.messages[0].text.startsWith("CAN'T WRITE THE FILE " + file),
                 qPrintable(rig.messages[0].text));
    }

    void calibrationArrowsTrimTheGains_data() {
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<int>("prefix");
        // Left arrows use prefix 140 and right arrows 141. The level after each prefix is taken as
        // the test data gives it.
        QTest::addColumn<int>("first");  // the first byte after the prefix
        QTest::newRow("left up, input A adds 128") << "LEFT_AUD_UP" << 140 << 128 + 2;
        QTest::newRow("left down") << "LEFT_AUD_DWN" << 140 << 128 + 1;
        QTest::newRow("right up") << "RIGHT_AUD_UP" << 141 << 3;
        QTest::newRow("right down") << "RIGHT_AUD_DWN" << 141 << 2;
    }

    void calibrationArrowsTrimTheGains() {
        QFETCH(QString, arrow);
        QFETCH(int, prefix);
        QFETCH(int, first);
        UiRig rig;
        StartSeeded(rig);
        rig.program().form().OpenCalibration();
        telvis::ui::FORM3* cal = rig.program().form().CalibrationWindow();
        QVERIFY(QTest::qWaitForWindowExposed(cal));
        // A default 30 ms hold with no ready condition, so it may make as little as one step.
        Hold(cal->findChild<ArrowButton*>(arrow), Qt::LeftButton);
        const Bytes line = rig.TakeLine();
        QVERIFY(line.size() >= 2);
        QCOMPARE(line[0], prefix);
        QCOMPARE(line[1], first);
        // The gains in memory after the hold, as closing should write them.
        const AudioGains held = rig.program().panel().gains;
        cal->close();
        QCOMPARE(rig.WaitLine(1), Bytes{78});
        AudioGains written;
        rig.files().ReadGains(written);
        QCOMPARE(written, held);
        // The hold changed the gains from the seeded 3 and 5.
        QVERIFY(!(held == AudioGains{3, 5}));
    }

    // The program runs on while CAL AUDIO is open: after the main window has closed (its
    // closing bytes sent), the calibration arrows, tapped or held, still trim and send, until
    // CAL AUDIO closes too.
    void calibrationWorksAfterTheMainWindowClosed() {
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        form.OpenCalibration();
        telvis::ui::FORM3* cal = form.CalibrationWindow();
        QVERIFY(QTest::qWaitForWindowExposed(cal));
        // The main window closes while calibration stays open, so the program keeps running.
        QVERIFY(form.close());
        QCOMPARE(rig.WaitLine(2), (Bytes{78, 78}));
        // Space taps the arrow once from the keyboard, sending a single pair.
        QTest::keyClick(cal->findChild<ArrowButton*>(QStringLiteral("LEFT_AUD_UP")), Qt::Key_Space);
        QCOMPARE(rig.WaitLine(2), (Bytes{140, 128 + 2}));  // 4 halved, input A
        Hold(cal->findChild<ArrowButton*>(QStringLiteral("RIGHT_AUD_DWN")), Qt::LeftButton);
        const Bytes held = rig.TakeLine();
        QVERIFY(held.size() >= 2);
        QCOMPARE(held[0], 141);
        // The first pair of the right-down hold carries level 2.
        QCOMPARE(held[1], 2);
        const AudioGains gains = rig.program().panel().gains;
        // The one tap took LEFT_GAIN from 3 to 4, and the right-down hold did not touch it.
        QCOMPARE(gains.LEFT_GAIN, int16_t(4));
        QVERIFY(cal->close());
        QCOMPARE(rig.WaitLine(1), Bytes{78});
        AudioGains written;
        rig.files().ReadGains(written);
        // Closing calibration writes the gains left by both the tap and the hold.
        QCOMPARE(written, gains);
        QVERIFY(rig.messages.empty());
    }

    void closingCalibrationEndsItsHold() {
        UiRig rig;
        StartSeeded(rig);
        rig.program().form().OpenCalibration();
        telvis::ui::FORM3* cal = rig.program().form().CalibrationWindow();
        QVERIFY(QTest::qWaitForWindowExposed(cal));
        auto* up = cal->findChild<ArrowButton*>(QStringLiteral("LEFT_AUD_UP"));
        // Closes the window 20 ms into the press, with no release sent.
        QTimer::singleShot(20, cal, [cal] { cal->close(); });
        QTest::mousePress(up, Qt::LeftButton);
        // The hold ends with its window, though its arrow never saw the release.
        QTRY_VERIFY_WITH_TIMEOUT(!cal->isVisible() && rig.program().queue().Idle(), 30000);
        QVERIFY(!up->Held());
        // The release comes only after the checks, so they do not depend on it.
        QTest::mouseRelease(up, Qt::LeftButton);
    }

    void openingAnOpenWindowBringsItForward() {
        UiRig rig;
        StartSeeded(rig);
        auto& form = rig.program().form();
        form.OpenCalibration();
        telvis::ui::FORM3* cal = form.CalibrationWindow();
        form.OpenCalibration();
        // Opening again returns the same window instead of making a second one.
        QCOMPARE(form.CalibrationWindow(), cal);
        // The main window and calibration are two windows, not three.
        QCOMPARE(form.OpenWindows(), 2);
    }

    void helpWindowShowsTheFileAsPlainText_data() {
        // A null QByteArray writes no file at all. QByteArray("") writes an empty one.
        QTest::addColumn<QByteArray>("own");        // the data folder's TELVIS.HLP; null: none
        QTest::addColumn<QByteArray>("installed");  // the installed one; null: none
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup shows as text")
            << QByteArray("<b>bold</b> &amp;\r\n<html><i>x</i>") << QByteArray()
            << "<b>bold</b> &amp;\n<html><i>x</i>\n";
        QTest::newRow("two lines, each ended") << QByteArray("A\r\nB") << QByteArray() << "A\nB\n";
        QTest::newRow("lone line feeds end lines too")
            << QByteArray("A\nB\n") << QByteArray() << "A\nB\n";
        // An empty own file is still the one shown, even though an installed file exists.
        QTest::newRow("empty file") << QByteArray("") << QByteArray("installed") << "";
        QTest::newRow("installed text when the folder has none")
            << QByteArray() << QByteArray("installed\n") << "installed\n";
        // With no file anywhere, the window opens empty.
        QTest::newRow("no help file anywhere") << QByteArray() << QByteArray() << "";
    }

    void helpWindowShowsTheFileAsPlainText() {
        QFETCH(QByteArray, own);
        QFETCH(QByteArray, installed);
        QFETCH(QString, shown);
        UiRig rig;
        // The installed copy sits in a subfolder, so it never clashes with the folder's own
        // TELVIS.HLP.
        const auto installed_path = rig.Folder() / "installed" / "TELVIS.HLP";
        std::filesystem::create_directories(installed_path.parent_path());
        if (!own.isNull()) Write(rig.Folder() / "TELVIS.HLP", own);
        if (!installed.isNull()) Write(installed_path, installed);
        Seed(rig);
        // Make takes the installed path and must come before Start. StartSeeded is not used
        // because its Start would come without this Make.
        rig.Make(installed_path);
        rig.Start();
        rig.program().form().OpenHelp();
        telvis::ui::Form2* help = rig.program().form().HelpWindow();
        // The help window opens even when no file is found.
        QVERIFY(help->isVisible());
        QCOMPARE(help->windowTitle(), QStringLiteral("HELP FILE"));
        QCOMPARE(help->Box()->toPlainText(), shown);
    }

    void helpIsReadAgainOnlyAfterClosing() {
        UiRig rig;
        Write(rig.Folder() / "TELVIS.HLP", "first");
        StartSeeded(rig);
        auto& form = rig.program().form();
        form.OpenHelp();
        Write(rig.Folder() / "TELVIS.HLP", "second");
        // The second write is not shown, because the open window is only brought forward.
        form.OpenHelp();  // already open: brought forward, not loaded again
        QCOMPARE(form.HelpWindow()->Box()->toPlainText(), QStringLiteral("first\n"));
        form.HelpWindow()->close();
        form.OpenHelp();
        // After closing, opening reads the file again. The added newline turns "second" into
        // "second\n".
        QCOMPARE(form.HelpWindow()->Box()->toPlainText(), QStringLiteral("second\n"));
    }

    void criticalBoxShowsExactTitleAndText() {
        // The box the program shows for real: found among the windows and closed from a timer.
        const QString title = QStringLiteral("SERIAL PORT ERROR");
        // The markup must come back as literal text from box->text().
        const QString text = QStringLiteral("LINE ONE\n<b>LINE TWO </b>");
        const QString detail = QStringLiteral("Port: COM1\nDevice: /dev/ttyUSB0");
        QString seen_title, seen_text, seen_detail;
        QMessageBox::Icon seen_icon = QMessageBox::NoIcon;
        // The box blocks until it is closed. This timer runs inside that wait, finds the shown box
        // among the top-level windows, reads it, and presses Ok.
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // Skips widgets that are not a visible message box.
                if (!box || !box->isVisible()) continue;
                seen_title = box->windowTitle();
                seen_text = box->text();
                seen_detail = box->detailedText();
                seen_icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            }
        });
        closer.start();
        telvis::ui::QtWindowSide::ShowCriticalBox(title, text, detail);
        // ShowCriticalBox has returned, so the box is closed and polling stops.
        closer.stop();
        QCOMPARE(seen_title, title);
        QCOMPARE(seen_text, text);
        QCOMPARE(seen_detail, detail);
        // The box must use the Critical icon.
        QCOMPARE(seen_icon, QMessageBox::Critical);
    }

private:
    // Uses Find, so a wrong button name stops the run instead of failing one check.
    static void Form1Click(UiRig& rig, const char* name) {
        QTest::mouseClick(Find<QPushButton>(rig.program().form(), name), Qt::LeftButton);
    }

    // Binary mode writes the bytes as given, CRLF included. Truncation replaces what an earlier
    // write left, which helpIsReadAgainOnlyAfterClosing depends on.
    static void Write(const std::filesystem::path& path, const QByteArray& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.constData(), bytes.size());
    }
};

// Creates the application, runs every private slot as a test, and takes QTest's command-line
// options. The moc include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(PanelWindowTest)
#include "panel_window_test.moc"
