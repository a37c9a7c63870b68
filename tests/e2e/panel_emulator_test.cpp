// A run of the panel against the emulator, which takes bytes at the 960 a second of the
// instrument's line: start-up, a click, a held arrow, the calibration window and the closing
// of the main window, read back from what the instrument decoded; and the trace of such a run,
// held against what the instrument received.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "link/trace.h"
#include "ui/arrow_button.h"
#include "ui/program.h"
#include "ui/side_windows.h"

class PanelEmulatorTest : public QObject {
    Q_OBJECT

private slots:
    // Checks, in order, the commands the emulator reports decoding for one session (start-up, a
    // click on SYN, a held graticule arrow, opening and closing the calibration window, closing
    // the form) and that it found no byte it could not decode.
    void aSessionAsTheInstrumentSeesIt() {
        QTemporaryDir dir;
        // The emulator is told to create its line at this path. Device 1 is only pointed at it
        // once the file exists, since opening it earlier would find nothing.
        const QString link = dir.filePath(QStringLiteral("COM1"));
        QProcess emulator;
        emulator.start(QStringLiteral(TELVIS_EMULATOR), {QStringLiteral("--link"), link});
        QVERIFY(emulator.waitForStarted(10000));
        // QTRY polls with the event loop running, allowing up to ten seconds for the emulator to
        // create the link.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 10000);

        telvis::RecordFiles seed(dir.path().toStdString());
        telvis::PanelState state;
        // kRecordOrder holds pointers to PanelState members. Each one is set to 1 so every field
        // of the saved record has a known value before the three levels and the format are set
        // apart.
        for (auto field : telvis::kRecordOrder) state.*field = 1;
        // 128 is the graticule level the emulator must report at start-up, as "graticule 128" in
        // the expected list below.
        state.GRAT_LEVEL = state.SHIFT_LEVEL = state.PHASE_LEVEL = 128;
        state.FORMAT_SELECT = 2;
        seed.WriteRecord(telvis::kSettingsFile, state);
        // These gains give start-up a left and a right gain to send, the first two entries
        // expected below.
        seed.WriteGains(telvis::AudioGains{10, 20});

        telvis::PortMap map;
        map.SetDevice(1, link.toStdString());
        const auto session = std::make_shared<telvis::NetSession>();
        // Both devices share one session and one map, so they reach the same link.
        telvis::PosixPortControl port(map, session);
        telvis::PosixRawDevice raw(map, session);
        std::vector<QString> messages;
        int graticule = 0;
        {
            telvis::ui::Program program(
                port, raw, dir.path().toStdString(), {},
                [&](const QString& title, const QString&, const QString&) {
                    // Titles are only collected here; the end of the session checks that none
                    // arrived.
                    messages.push_back(title);
                },
                [] {});
            program.Start();
            auto& form = program.form();
            QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("SYN")), Qt::LeftButton);
            auto* up = form.findChild<telvis::ui::ArrowButton*>(QStringLiteral("GRAT_UP_COM"));
            // Held for a dozen steps or so, not the whole range: released once the panel has
            // made them, however slowly a loaded machine gets there.
            QTimer watch;
            // A 1 ms interval checks the panel's level often, so the release follows soon after it
            // reaches 140. From 128 that is about a dozen steps, however slowly they come.
            watch.setInterval(1);
            // With up as the context object, the connection is dropped if the button is destroyed.
            QObject::connect(&watch, &QTimer::timeout, up, [&] {
                if (program.panel().state.GRAT_LEVEL < 140) return;
                watch.stop();
                QTest::mouseRelease(up, Qt::LeftButton);
            });
            // The timer is started before the press so the check is already armed when the hold
            // begins.
            watch.start();
            QTest::mousePress(up, Qt::LeftButton);
            // Waits until the arrow is released and the queue is idle, so the level read next is
            // final and all its bytes have been sent.
            QTRY_VERIFY_WITH_TIMEOUT(!up->Held() && program.queue().Idle(), 30000);
            graticule = program.panel().state.GRAT_LEVEL;
            // The level must have moved past the first step and stopped short of the top. For
            // example, a release at 140 followed by one more step gives 141, inside the 130..254
            // range accepted.
            QVERIFY2(graticule > 129 && graticule < 255, qPrintable(QString::number(graticule)));
            form.OpenCalibration();
            QVERIFY(form.CalibrationWindow()->close());
            QVERIFY(form.close());
            // Any title here means the program raised a message during the session.
            QVERIFY(messages.empty());
        }

        // The emulator decodes at its own pace: wait until it has seen all five terminators
        // (start-up, the click, the calibration window, and the closing 78, 78).
        QString out;
        // The comma expression first appends what the emulator printed since the last poll,
        // because each read drains the pipe, and then counts terminators.
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromLocal8Bit(emulator.readAllStandardOutput()),
                                  out.count(QStringLiteral("terminator")) >= 5),
                                 10000);
        emulator.terminate();
        QVERIFY(emulator.waitForFinished(10000));
        // A last read after the process ends picks up output written after the final poll.
        out += QString::fromLocal8Bit(emulator.readAllStandardOutput());
        // Each of these is a command the instrument understood, in the order sent.
        const char* const expected[] = {
            "left gain", "right gain", "graticule 128", "sync INT",   "audio ON",  "terminator",
            "sync EXT",  "terminator", "graticule 129", "terminator", "terminator"};
        // The search for each entry starts after the previous match, so the entries must appear in
        // this order. Each repeated "terminator" must match a later occurrence.
        qsizetype at = 0;
        for (const char* text : expected) {
            const qsizetype found = out.indexOf(QString::fromLatin1(text), at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing '%1' after offset %2 in:\n%3")
                                                .arg(text)
                                                .arg(at)
                                                .arg(out.right(600))));
            at = found + 1;
        }
        // The emulator's count of bytes it could not decode must be zero.
        QVERIFY2(out.contains(QStringLiteral("unknown bytes: 0")), qPrintable(out.right(600)));
        // The instrument ends the hold where the panel does.
        QVERIFY2(out.contains(QStringLiteral("graticule: %1\n").arg(graticule)),
                 qPrintable(out.right(600)));
    }

    // Checks that the trace written through the tracing wrappers matches, byte for byte, what the
    // emulator stored with --raw. Each traced meaning must also be decoded by the emulator in the
    // same order.
    void theTraceHoldsEveryByteTheInstrumentGotWithItsMeaning() {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("COM1"));
        const QString received = dir.filePath(QStringLiteral("received.bin"));
        QProcess emulator;
        emulator.start(QStringLiteral(TELVIS_EMULATOR),
                       {QStringLiteral("--link"), link, QStringLiteral("--raw"), received});
        QVERIFY(emulator.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 10000);

        telvis::RecordFiles seed(dir.path().toStdString());
        telvis::PanelState state;
        for (auto field : telvis::kRecordOrder) state.*field = 1;
        state.GRAT_LEVEL = state.SHIFT_LEVEL = state.PHASE_LEVEL =
            78;  // a value like the terminator
        state.FORMAT_SELECT = 1;
        seed.WriteRecord(telvis::kSettingsFile, state);
        seed.WriteGains(telvis::AudioGains{10, 20});

        telvis::PortMap map;
        map.SetDevice(1, link.toStdString());
        const auto session = std::make_shared<telvis::NetSession>();
        telvis::PosixPortControl device_port(map, session);
        telvis::PosixRawDevice device_raw(map, session);
        const std::string trace_path = dir.filePath(QStringLiteral("trace.txt")).toStdString();
        {
            // The scope below closes this stream, so the trace is flushed before it is read back.
            std::ofstream trace_file(trace_path, std::ios::app);
            telvis::Trace trace(trace_file);
            // The wrappers sit between the program and the real devices and log every byte that
            // passes through them to the trace.
            telvis::TracingPortControl port(device_port, trace);
            telvis::TracingRawDevice raw(device_raw, trace);
            telvis::ui::Program program(
                port, raw, dir.path().toStdString(), {},
                [](const QString& title, const QString&, const QString&) {
                    // Any message shown records a failure with its title.
                    QFAIL(qPrintable(title));
                },
                [] {});
            program.Start();  // the gains and the whole state
            auto& form = program.form();
            QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("SYN")), Qt::LeftButton);
            auto* up = form.findChild<telvis::ui::ArrowButton*>(QStringLiteral("GRAT_UP_COM"));
            // A 20 ms hold is enough to produce some raw bytes, which the check on "raw" below
            // needs.
            QTimer::singleShot(20, up, [up] { QTest::mouseRelease(up, Qt::LeftButton); });
            QTest::mousePress(up, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!up->Held() && program.queue().Idle(), 30000);
            QVERIFY(form.close());
        }

        // Each line: time, way, port, byte, meaning.
        const QRegularExpression line(QStringLiteral(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (exchange|raw) COM1 (\d+) (.+)$)"));
        // traced collects one byte per trace line in trace order. meanings keeps each line's
        // description, apart from prefix lines.
        QByteArray traced;
        QStringList meanings;
        QStringList ways;
        QFile trace(QString::fromStdString(trace_path));
        QVERIFY(trace.open(QIODevice::ReadOnly | QIODevice::Text));
        for (const QString& text :
             QString::fromUtf8(trace.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = line.match(text);
            // A line that does not fit the pattern fails the test and is printed.
            QVERIFY2(m.hasMatch(), qPrintable(text));
            ways << m.captured(1);
            // The capture is a decimal byte value. The cast keeps its low 8 bits, so values above
            // 127 still land in the array as single bytes.
            traced.append(static_cast<char>(m.captured(2).toInt()));
            // Prefix lines stay in the byte comparison but are not searched for in the emulator's
            // output.
            if (!m.captured(3).endsWith(QStringLiteral("prefix, value follows"))) {
                meanings << m.captured(3);
            }
        }
        QVERIFY(ways.contains(QStringLiteral("exchange")));
        QVERIFY(ways.contains(QStringLiteral("raw")));  // the held arrow

        // Byte for byte what the instrument received, once it has all of it.
        QByteArray got;
        // Re-reads the file on each poll until it holds at least as many bytes as the trace. A
        // file that cannot be opened yet reads as empty, and polling continues.
        QTRY_VERIFY_WITH_TIMEOUT((
                                     got =
                                         [&] {
                                             QFile f(received);
                                             return f.open(QIODevice::ReadOnly) ? f.readAll()
                                                                                : QByteArray();
                                         }(),
                                     got.size() >= traced.size()),
                                 10000);
        // Both size and content must match, so extra bytes beyond the trace also fail.
        QCOMPARE(got, traced);

        // And decoded as the instrument decodes it, in the same order.
        emulator.terminate();
        QVERIFY(emulator.waitForFinished(10000));
        // Reading after the process has finished gets all of its output at once.
        const QString out = QString::fromLocal8Bit(emulator.readAllStandardOutput());
        qsizetype at = 0;
        for (const QString& meaning : meanings) {
            // Framing each meaning with a space and a newline makes it match a line's ending, not
            // part of a longer description.
            const qsizetype found =
                out.indexOf(QStringLiteral(" ") + meaning + QLatin1Char('\n'), at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("'%1' not decoded after %2 in:\n%3")
                                                .arg(meaning)
                                                .arg(at)
                                                .arg(out)));
            at = found + 1;
        }
    }
};

// QTEST_MAIN supplies main, which creates the application object the widgets need and runs both
// slots.
QTEST_MAIN(PanelEmulatorTest)
#include "panel_emulator_test.moc"
