// The windows' layout, their captions, colours, menus and focus order. The rectangles are those
// of 96 logical DPI; the same program runs again at twice the scale (QT_SCALE_FACTOR=2, and a
// 192 DPI screen), where every window keeps them in logical pixels and is drawn at twice the size.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "run/operation_queue.h"
#include "support/fakes.h"
#include "ui/form1.h"
#include "ui/look.h"
#include "ui/qt_window_side.h"
#include "ui/side_windows.h"

using namespace telvis;

namespace {

// A main window on recording fakes: layout needs no line and no start-up.
struct Windows {
    // Members are built in the order they are declared, and each takes those above it: the record
    // files need the temporary folder's path, the panel needs the fakes and the files, the queue
    // needs the panel, and the form needs the queue. Reordering them would hand a member one that
    // is not yet built. The temporary folder goes with the struct, so records written in one test
    // never reach the next.
    QTemporaryDir dir;
    test::Log log;
    test::FakeWindow window{log};
    test::FakePort port{log};
    test::FakeRaw raw{log};
    RecordFiles files{dir.path().toStdString()};
    Panel panel{window, port, raw, files};
    ui::OperationQueue queue{panel};
    ui::Form1 form{queue, [] { return std::filesystem::path(); }};

    // Both side windows are opened here, so each test starts with them open;
    // sideWindowsPlaceTheirClientAreas waits for the help window to be exposed without showing it
    // itself.
    Windows() {
        form.OpenCalibration();
        form.OpenHelp();
    }
    // Any name other than Form1 and FORM3 gives the help window, so "Form2" and a misspelt name
    // both reach it.
    QWidget* Window(const QString& name) {
        if (name == "Form1") return &form;
        if (name == "FORM3") return form.CalibrationWindow();
        return form.HelpWindow();
    }
};

// The scale the test runs at: 1, or 2 where ctest runs it at twice the scale (QT_SCALE_FACTOR=2,
// or an offscreen screen of 192 DPI) and says so in TELVIS_TEST_SCALE.
qreal Scale() {
    return qEnvironmentVariableIsSet("TELVIS_TEST_SCALE")
               ? qEnvironmentVariable("TELVIS_TEST_SCALE").toDouble()
               : 1.0;
}

// Line edits, text boxes and any other kind of widget give an empty caption. That is why
// controlsSitAtTheirPlaces_data leaves their caption out, and why the width check skips them.
QString Caption(const QWidget* w) {
    if (auto* b = qobject_cast<const QPushButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    return {};
}

}  // namespace

// Each test builds its own Windows, so moves, focus and shown windows never carry from one test to
// another.
class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    // A failure here stops the run before any test, since every expected rectangle below assumes
    // this screen.
    void initTestCase() {
        // The expected rectangles are those of a 96 DPI screen, 15 twips to the pixel; at twice
        // the scale the logical DPI stays 96 and the device pixel ratio doubles.
        QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96.0);
        // At twice the scale this ratio is 2.0, set by the environment rather than by the program.
        QCOMPARE(qApp->devicePixelRatio(), Scale());
    }

    // Each window is drawn at the screen's scale, and no caption of a button, label or frame
    // is wider than the room it has there.
    void windowsKeepTheirLayoutAtTheScreensScale() {
        // The three windows are checked in turn; the side windows are already open from the
        // Windows constructor.
        Windows w;
        for (const char* name : {"Form1", "FORM3", "Form2"}) {
            QWidget* window = w.Window(name);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QCOMPARE(window->devicePixelRatio(), Scale());
            // grab() renders in device pixels. At scale 2, the calibration window of 236 by 134
            // logical pixels grabs as 472 by 268.
            const QPixmap shot = window->grab();
            QCOMPARE(shot.size(), window->size() * Scale());
            for (QWidget* widget : window->findChildren<QWidget*>()) {
                const QString caption = Caption(widget);
                // Blank captions are skipped, such as the single space on RECALL_HORZ and
                // RECALL_PHASE.
                if (caption.trimmed().isEmpty()) continue;
                // Frames lose 8 pixels of room and buttons 4, while labels keep their full width.
                // CALIB at 57 wide leaves 53 for "CAL", and Frame1 at 145 leaves 137 for
                // "DISPLAY".
                const int room = qobject_cast<QGroupBox*>(widget)     ? widget->width() - 8
                                 : qobject_cast<QPushButton*>(widget) ? widget->width() - 4
                                                                      : widget->width();
                // Measuring against the widget as paint device takes the DPI of the screen it is
                // drawn on.
                const int text = QFontMetrics(widget->font(), widget).horizontalAdvance(caption);
                QVERIFY2(text <= room, qPrintable(QStringLiteral("%1 '%2' needs %3 px, has %4")
                                                      .arg(widget->objectName(), caption)
                                                      .arg(text)
                                                      .arg(room)));
            }
        }
    }

    // The help and calibration windows put their client areas, not their frames, at their
    // places (the offscreen platform gives windows a frame, so a frame placed there would put
    // the client a few pixels off); once moved, a window comes back where it was put.
    void sideWindowsPlaceTheirClientAreas() {
        // geometry() of a top-level window is its client area without the frame, so these points
        // check where the clients sit.
        Windows w;
        QWidget* calibration = w.form.CalibrationWindow();
        QWidget* help = w.form.HelpWindow();
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QCOMPARE(calibration->geometry().topLeft(), QPoint(204, 156));
        QCOMPARE(help->geometry().topLeft(), QPoint(73, 99));

        // pos() of a top-level window includes its frame. Reading the position back after the move
        // compares like with like after the reopen.
        calibration->move(300, 250);
        const QPoint put = calibration->pos();
        calibration->close();
        // The same widget pointer is read after reopening, so the check relies on OpenCalibration
        // showing that window again rather than making a new one.
        w.form.OpenCalibration();
        QCOMPARE(calibration->pos(), put);
    }

    // Fixed-size windows: minimise and close in the title bar, no maximise.
    void windowsOfferNoMaximise() {
        Windows w;
        w.form.show();
        for (const char* name : {"Form1", "FORM3", "Form2"}) {
            QVERIFY(QTest::qWaitForWindowExposed(w.Window(name)));
            const Qt::WindowFlags flags = w.Window(name)->windowFlags();
            QVERIFY2(!(flags & Qt::WindowMaximizeButtonHint), name);
            QVERIFY2(flags & Qt::WindowMinimizeButtonHint, name);
            QVERIFY2(flags & Qt::WindowCloseButtonHint, name);
            // Equal minimum and maximum sizes are what make each window fixed-size. Without them
            // the title bar checks above would not keep a user from resizing.
            QCOMPARE(w.Window(name)->minimumSize(), w.Window(name)->maximumSize());
        }
    }

    // A coloured button shows exactly its colour, not a shade of it; the keyboard focus is a
    // black outline, on SYNC from the start and on whatever Tab reaches.
    void buttonsShowTheirColourAndTheFocusIsPlain() {
        Windows w;
        w.form.show();
        w.form.activateWindow();
        // The form must be the active window, or no widget holds the keyboard focus for the checks
        // below.
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        // The grab is taken at the device ratio and scaled back to the widget's logical size. At
        // scale 2, a 114 by 34 image of a 57 by 17 button becomes 57 by 17. scaled() samples
        // without smoothing by default, so pure colours stay pure for the exact comparisons.
        auto shot = [&](const char* name) {
            QWidget* widget = w.form.findChild<QWidget*>(name);
            QImage image = widget->grab().toImage();
            image.setDevicePixelRatio(1);
            return image.scaled(widget->size());  // logical pixels
        };
        // The left edge of IN A/B, between its raised border and its caption.
        const QImage in_ab = shot("IN_AB");
        // With three pixels left at the top and bottom for the border, a 17-high IN_AB is checked
        // on rows 3 to 13, columns 3 to 5.
        for (int y = 3; y < in_ab.height() - 3; ++y) {
            for (int x = 3; x <= 5; ++x) {
                QCOMPARE(in_ab.pixelColor(x, y), QColor(255, 255, 0));
            }
        }
        // Every pixel on all four edges must be black. A 57 by 17 button has 148 pixels checked,
        // counting each corner twice.
        auto outlined = [](const QImage& image) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, 0) != Qt::black) return false;
                if (image.pixelColor(x, image.height() - 1) != Qt::black) return false;
            }
            for (int y = 0; y < image.height(); ++y) {
                if (image.pixelColor(0, y) != Qt::black) return false;
                if (image.pixelColor(image.width() - 1, y) != Qt::black) return false;
            }
            return true;
        };
        // SYN holds the focus from the start without any key pressed.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("SYN"));
        QVERIFY(outlined(shot("SYN")));
        QVERIFY(!outlined(shot("CALIB")));
        // Two Tabs move the focus from SYN to CALIB, then to TOP_BTM, the same order as the start
        // of focusMovesInItsOrder's list.
        for (const char* next : {"CALIB", "TOP_BTM"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(next));
            QVERIFY2(outlined(shot(next)), next);
            QVERIFY(!outlined(shot("SYN")));
        }
        // Focus is set directly here, not by Tab, to show that line edits and arrow buttons get
        // the same outline.
        w.form.findChild<QWidget*>("Text14")->setFocus();  // a yellow status box
        QVERIFY(outlined(shot("Text14")));
        w.form.findChild<QWidget*>("GRAT_UP_COM")->setFocus();
        QVERIFY(outlined(shot("GRAT_UP_COM")));
    }

    // The drop-down menus read like the menu bar.
    void menusShareTheMenuBarsFont() {
        // Menus are found by object name; a missing one fails on its own name before its font is
        // read.
        Windows w;
        const QFont bar = w.form.menuBar()->font();
        QVERIFY(bar.bold());
        for (const char* name : {"OPTIONS", "PORT", "SAVE_COM", "RECALL"}) {
            QMenu* menu = w.form.findChild<QMenu*>(name);
            QVERIFY2(menu, name);
            QCOMPARE(menu->font().bold(), bar.bold());
            QCOMPARE(menu->font().pointSizeF(), bar.pointSizeF());
            QCOMPARE(menu->font().family(), bar.family());
        }
    }

    // A message box is at least as wide as its title bar needs, however short its text.
    void messageBoxIsAsWideAsItsTitle() {
        // A title long enough to need more width than the short text would give.
        const QString title = QStringLiteral("THE PROGRAM CAN'T OPEN THE SERIAL PORT");
        int width = 0;
        // The zero-delay timer is set before the box is shown, so it runs while the call below
        // waits. It reads the width of the modal box and closes it, which lets the call return.
        // With no modal box, width stays 0 and the checks below fail.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            width = box->width();
            box->close();
        });
        ui::QtWindowSide::ShowCriticalBox(title, QStringLiteral("short"));
        QFont bold = QApplication::font();
        bold.setBold(true);
        // No box grows past its screen (at twice the scale the offscreen screen is 400 wide).
        const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
        // The title's bold width plus 60, capped at the screen. A title measuring 300 pixels needs
        // a box 360 wide; on the 400-wide screen at twice the scale, no need goes past 400.
        const int needs = qMin(QFontMetrics(bold).horizontalAdvance(title) + 60, screen);
        QVERIFY2(width >= needs, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needs)));
        // A second bound from the program's own title bar measure, capped at the screen in the
        // same way.
        QVERIFY2(width >= qMin(ui::TitleBarWidth(title), screen),
                 qPrintable(QStringLiteral("%1 < %2").arg(width).arg(ui::TitleBarWidth(title))));
    }

    // The shipped help text reads cleanly in its box: no line wraps (with a tenth to spare for
    // a wider font than this machine's) and nothing is lined up in columns with spaces, which a
    // proportional font would not keep.
    void shippedHelpTextFitsItsBox() {
        Windows w;
        QPlainTextEdit* box = w.form.HelpWindow()->Box();
        // The room a line has: the viewport width less the document margin on both sides, the
        // cursor's width and one pixel more.
        const qreal room = box->viewport()->width() - 2 * box->document()->documentMargin() -
                           box->cursorWidth() - 1;
        QFile file(QStringLiteral(TELVIS_SHIPPED_HELP));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Latin-1 maps every byte to one character, so no byte of the shipped file fails to
        // decode. Carriage returns are removed line by line, so CRLF lines measure the same as LF
        // lines.
        const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
        // More than ten lines keeps an empty or wrong file from passing with nothing to check.
        QVERIFY(lines.size() > 10);
        const QFontMetricsF metrics(box->font(), box->viewport());
        for (QString line : lines) {
            line.remove(QLatin1Char('\r'));
            const qreal width = metrics.horizontalAdvance(line);
            QVERIFY2(width <= 0.9 * room,
                     qPrintable(QStringLiteral("%1 of %2 px: %3").arg(width).arg(room).arg(line)));
            // Trimming allows leading indents and trailing spaces; only a double space inside a
            // line fails.
            QVERIFY2(!line.trimmed().contains(QStringLiteral("  ")), qPrintable(line));
        }
    }

    // Each row is named by its window and control, such as "Form1 SYN". Its rectangle is relative
    // to the control's parent, so Text1 at 8,16 lies within Frame1.
    void controlsSitAtTheirPlaces_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("place");  // pixels, within the frame or window
        QTest::addColumn<QString>("caption");
        auto row = [](const char* window, const char* control, QRect place,
                      const char* caption = "") {
            QTest::addRow("%s %s", window, control)
                << window << control << place << QString::fromLatin1(caption);
        };
        row("Form1", "Frame1", {8, 8, 145, 273}, "DISPLAY");
        row("Form1", "Frame2", {160, 8, 145, 273}, "WAVEFORM");
        row("Form1", "Frame3", {312, 8, 137, 129}, "VECTOR");
        row("Form1", "Frame4", {312, 144, 137, 137}, "AUDIO");
        // DISPLAY
        row("Form1", "Text1", {8, 16, 57, 19});
        row("Form1", "Text2", {72, 16, 57, 19});
        row("Form1", "SYN", {8, 40, 57, 17}, "SYNC");
        row("Form1", "CALIB", {72, 40, 57, 17}, "CAL");
        row("Form1", "Text3", {8, 72, 65, 19});
        row("Form1", "GRAT_UP_COM", {88, 72, 33, 33});
        row("Form1", "WFM_VECT", {8, 96, 65, 17}, "WFMVEC");
        row("Form1", "Label1", {88, 112, 41, 17}, "SCALE");
        row("Form1", "TOP_BTM", {8, 120, 65, 17}, "TOP BOT");
        row("Form1", "GRAT_DWN_COM", {88, 128, 33, 33});
        row("Form1", "HALF", {8, 144, 65, 17}, "SIZE");
        row("Form1", "Text4", {8, 176, 57, 19});
        row("Form1", "Text13", {72, 176, 57, 19});
        row("Form1", "MIX", {8, 200, 57, 17}, "MIX");
        row("Form1", "ON_OFF_COM", {72, 200, 57, 17}, "ON");
        row("Form1", "Text9", {8, 224, 57, 19});
        row("Form1", "Text14", {72, 224, 57, 19});
        row("Form1", "PERSISTANCE", {8, 248, 57, 17}, "STORE");
        row("Form1", "IN_AB", {72, 248, 57, 17}, "IN A/B");
        // WAVEFORM
        row("Form1", "Text5", {8, 16, 57, 19});
        row("Form1", "Text7", {80, 16, 57, 19});
        row("Form1", "FILTER", {8, 40, 57, 17}, "FILTER");
        row("Form1", "H2", {80, 40, 57, 17}, "2H");
        row("Form1", "Text6", {8, 64, 57, 19});
        row("Form1", "H", {80, 64, 57, 17}, "H");
        row("Form1", "VERT_GAIN", {8, 88, 57, 17}, "GAIN");
        row("Form1", "HMAG", {80, 88, 57, 17}, "H MAG");
        row("Form1", "SHIFTUP_COM", {16, 112, 33, 33});
        row("Form1", "V2", {80, 112, 57, 17}, "2V");
        row("Form1", "V", {80, 136, 57, 17}, "V");
        row("Form1", "STORE_VERT", {8, 152, 17, 17}, "S");
        row("Form1", "RECALL_VERT", {40, 152, 17, 17}, "R");
        row("Form1", "VMAG", {80, 160, 57, 17}, "V MAG");
        row("Form1", "Label2", {16, 176, 41, 17}, "VERT");
        row("Form1", "SHIFTDWN_COM", {16, 192, 33, 33});
        row("Form1", "CUR_LEFT_COM", {8, 232, 33, 33});
        // A single space, not an empty string: Caption returns button text as it stands.
        row("Form1", "RECALL_HORZ", {64, 232, 17, 17}, " ");
        row("Form1", "CUR_RIGHT_COM", {104, 232, 33, 33});
        row("Form1", "Label5", {56, 248, 49, 17}, "HORIZ");
        // VECTOR
        row("Form1", "Text8", {8, 24, 57, 19});
        row("Form1", "Text12", {72, 24, 57, 19});
        row("Form1", "PHASE_GAIN", {8, 48, 57, 17}, "GAIN");
        row("Form1", "PAL_SW", {72, 48, 57, 17}, "PAL SW");
        row("Form1", "RECALL_PHASE", {56, 80, 17, 17}, " ");
        row("Form1", "PHASE_CCW_COM", {8, 88, 33, 33});
        row("Form1", "PHASE_CW_COM", {96, 88, 33, 33});
        row("Form1", "Label4", {48, 104, 41, 17}, "PHASE");
        // AUDIO
        row("Form1", "Text11", {32, 24, 65, 19});
        row("Form1", "PPM_VU", {32, 48, 65, 17}, "P/V");
        row("Form1", "Text10", {32, 80, 65, 19});
        row("Form1", "AUDIO", {32, 104, 65, 17}, "ON");
        // Calibration
        row("FORM3", "Label1", {32, 8, 33, 17}, "LEFT");
        row("FORM3", "Label2", {136, 8, 41, 17}, "RIGHT");
        row("FORM3", "LEFT_AUD_UP", {32, 24, 33, 33});
        row("FORM3", "RIGHT_AUD_UP", {136, 24, 33, 33});
        row("FORM3", "LEFT_AUD_DWN", {32, 72, 33, 33});
        row("FORM3", "RIGHT_AUD_DWN", {136, 72, 33, 33});
        // The caption is compared exactly, two spaces included.
        row("FORM3", "Label3", {24, 112, 169, 17}, "CALIBRATE  AUDIO GAINS");
        // Help
        row("Form2", "HELP_BOX", {0, 0, 489, 265});
    }

    void controlsSitAtTheirPlaces() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QRect, place);
        QFETCH(QString, caption);
        Windows w;
        // findChild searches the whole tree, so controls inside frames are found from the window
        // itself.
        QWidget* widget = w.Window(window)->findChild<QWidget*>(control);
        QVERIFY(widget);
        // geometry() is relative to the parent, matching the data's frame-relative rectangles.
        QCOMPARE(widget->geometry(), place);
        QCOMPARE(Caption(widget), caption);
    }

    void windowsHaveTheirCaptionsAndClientSizes_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("client");
        QTest::newRow("main") << "Form1"
                              << "Brennic Telvis" << QSize(456, 291);
        QTest::newRow("calibration") << "FORM3"
                                     << "CALIBRATE AUDIO" << QSize(236, 134);
        QTest::newRow("help") << "Form2"
                              << "HELP FILE" << QSize(491, 268);
    }

    void windowsHaveTheirCaptionsAndClientSizes() {
        QFETCH(QString, window);
        QFETCH(QString, caption);
        QFETCH(QSize, client);
        Windows w;
        QWidget* win = w.Window(window);
        QCOMPARE(win->windowTitle(), caption);
        QVERIFY(!win->windowIcon().isNull());
        // The main window's is the program's own, drawn from its files.
        if (window == "Form1") QVERIFY(!win->windowIcon().pixmap(48, 48).isNull());
        // The main window's client area is below its menu bar.
        QWidget* area = window == "Form1" ? w.form.centralWidget() : win;
        QCOMPARE(area->size(), client);
        QVERIFY(win->font().bold());
        // 8.25 points is a fractional size, so pointSizeF is compared rather than the whole-point
        // size.
        QCOMPARE(win->font().pointSizeF(), 8.25);
    }

    void backColours_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QColor>("colour");
        const QColor yellow(255, 255, 0), teal(0, 128, 128);
        // Status boxes and the IN_AB button take yellow; frames and two labels take teal.
        for (const char* name : {"Text3", "Text7", "Text11", "Text14", "IN_AB"}) {
            QTest::addRow("yellow %s", name) << "Form1" << name << yellow;
        }
        for (const char* name : {"Frame1", "Frame2", "Frame3", "Frame4", "Label1", "Label5"}) {
            QTest::addRow("teal %s", name) << "Form1" << name << teal;
        }
        // Buttons and boxes in a teal frame keep the system's colours.
        QTest::newRow("system SYN") << "Form1"
                                    << "SYN" << QGuiApplication::palette().color(QPalette::Button);
        QTest::newRow("system Text2")
            << "Form1"
            << "Text2" << QGuiApplication::palette().color(QPalette::Base);
        // An empty control name stands for the window itself.
        QTest::newRow("calibration window") << "FORM3"
                                            << "" << QColor(128, 255, 255);
        QTest::newRow("calibration label") << "FORM3"
                                           << "Label3" << QColor(128, 255, 255);
        QTest::newRow("help box") << "Form2"
                                  << "HELP_BOX" << QColor(0, 128, 0);
    }

    void backColours() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QColor, colour);
        Windows w;
        QWidget* widget =
            control.isEmpty() ? w.Window(window) : w.Window(window)->findChild<QWidget*>(control);
        QVERIFY(widget);
        // The colour role follows the kind of widget: line edits and text boxes fill with Base,
        // buttons with Button, and everything else with Window. So yellow Text3 is read as Base,
        // IN_AB as Button, and a frame as Window.
        const QPalette::ColorRole role =
            qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget)
                ? QPalette::Base
            : qobject_cast<QPushButton*>(widget) ? QPalette::Button
                                                 : QPalette::Window;
        // Only the palette is compared here; buttonsShowTheirColourAndTheFocusIsPlain checks that
        // IN_AB's pixels really show it.
        QCOMPARE(widget->palette().color(role), colour);
    }

    void statusBoxesStartEmpty() {
        Windows w;
        for (int box = 1; box <= 14; ++box) {
            // Box(n) for n from 1 to 14 must be the line edit named Text followed by n.
            QLineEdit* edit = w.form.Box(box);
            QCOMPARE(edit->objectName(), QStringLiteral("Text%1").arg(box));
            QVERIFY(edit->text().isEmpty());
        }
    }

    void menusAndTheirInitialCheckMarks() {
        Windows w;
        QStringList top;
        // Top-level menu texts are compared in order, so a reordered menu bar fails.
        for (QAction* a : w.form.menuBar()->actions()) top << a->text();
        QCOMPARE(top, QStringList({"HELP", "OPTIONS", "SAVE", "RECALL", "CAL AUDIO"}));
        // All four port items and BEEPCOM start checked.
        for (const char* name : {"BEEPCOM", "COM1COM", "COM2COM", "COM3COM", "COM4COM"}) {
            QAction* item = w.form.findChild<QAction*>(name);
            QVERIFY2(item && item->isChecked(), name);
        }
        // The eight save items and the eight recall items are all labelled MEM1 to MEM8, matched
        // by their object names.
        for (int n = 1; n <= 8; ++n) {
            QCOMPARE(w.form.findChild<QAction*>(QStringLiteral("SAV%1").arg(n))->text(),
                     QStringLiteral("MEM%1").arg(n));
            QCOMPARE(w.form.findChild<QAction*>(QStringLiteral("RCL%1").arg(n))->text(),
                     QStringLiteral("MEM%1").arg(n));
        }
        QStringList port;
        for (QAction* a : w.form.findChild<QMenu*>("PORT")->actions()) port << a->text();
        QCOMPARE(port, QStringList({"COM1", "COM2", "COM3", "COM4"}));
    }

    void focusMovesInItsOrder_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("main") << "Form1"
                              << QStringList{"SYN",
                                             "CALIB",
                                             "TOP_BTM",
                                             "HALF",
                                             "MIX",
                                             "WFM_VECT",
                                             "FILTER",
                                             "VERT_GAIN",
                                             "H2",
                                             "H",
                                             "HMAG",
                                             "V2",
                                             "V",
                                             "VMAG",
                                             "PHASE_GAIN",
                                             "Text1",
                                             "Text2",
                                             "Text3",
                                             "Text4",
                                             "Text5",
                                             "Text6",
                                             "Text7",
                                             "Text8",
                                             "GRAT_DWN_COM",
                                             "GRAT_UP_COM",
                                             "SHIFTUP_COM",
                                             "CUR_LEFT_COM",
                                             "CUR_RIGHT_COM",
                                             "SHIFTDWN_COM",
                                             "PHASE_CCW_COM",
                                             "PHASE_CW_COM",
                                             "PAL_SW",
                                             "Text12",
                                             "ON_OFF_COM",
                                             "Text13",
                                             "Text9",
                                             "Text14",
                                             "IN_AB",
                                             "Text11",
                                             "PPM_VU",
                                             "AUDIO",
                                             "Text10",
                                             "PERSISTANCE",
                                             "RECALL_HORZ",
                                             "STORE_VERT",
                                             "RECALL_PHASE",
                                             "RECALL_VERT"};
        QTest::newRow("calibration")
            << "FORM3"
            << QStringList{"LEFT_AUD_UP", "LEFT_AUD_DWN", "RIGHT_AUD_UP", "RIGHT_AUD_DWN"};
        QTest::newRow("help") << "Form2" << QStringList{"HELP_BOX"};
    }

    // The walk starts at the first control in the list and follows the focus chain around. It
    // counts only controls that take Tab focus, belong to this window, are enabled and carry a
    // name not made by Qt.
    void focusMovesInItsOrder() {
        QFETCH(QString, window);
        QFETCH(QStringList, order);
        Windows w;
        QWidget* win = w.Window(window);
        QWidget* first = win->findChild<QWidget*>(order.first());
        // The control that holds the focus when the window opens.
        QCOMPARE(win->focusWidget(), first);
        QStringList seen;
        QWidget* at = first;
        do {
            if ((at->focusPolicy() & Qt::TabFocus) && at->window() == win && at->isEnabled() &&
                !at->objectName().isEmpty() && !at->objectName().startsWith("qt_")) {
                seen << at->objectName();
            }
            at = at->nextInFocusChain();
        } while (at != first && seen.size() <= order.size());
        QCOMPARE(seen, order);
    }

    // Each row is twips times DPI divided by 1440, rounded. 855 × 96 / 1440 is exactly 57, while
    // 855 × 144 / 1440 is 85.5, which becomes 86. 495 × 192 / 1440 is 66, and 6840 × 120 / 1440 is
    // 570.
    void twipsFollowTheScreenDpi_data() {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<int>("twips");
        QTest::addColumn<int>("pixels");
        QTest::newRow("96 dpi, a status box") << 96.0 << 855 << 57;
        QTest::newRow("144 dpi, a status box, half rounds up") << 144.0 << 855 << 86;
        QTest::newRow("192 dpi, an arrow") << 192.0 << 495 << 66;
        QTest::newRow("120 dpi, the main window's width") << 120.0 << 6840 << 570;
    }

    void twipsFollowTheScreenDpi() {
        QFETCH(double, dpi);
        QFETCH(int, twips);
        QFETCH(int, pixels);
        // Twips(dpi) gives a callable that turns a twip count into pixels at that DPI.
        QCOMPARE(ui::Twips(dpi)(twips), pixels);
    }
};

// QTEST_MAIN builds the application object before any test runs. The moc include below supplies
// the meta-data through which QtTest finds the private slots as tests.
QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
