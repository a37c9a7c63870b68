// The options of the telvis program: parsed as a table, then the program itself run with a
// few of them, and on a new data folder as the man page's example does.
#include "app/options.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "rig.h"  // FullState
#include "storage/record_files.h"
#include "support/pty.h"

using telvis::PortAssignment;
using telvis::app::Options;
using Ports = std::vector<PortAssignment>;

// Registering these two types lets parse_data use them as QTest columns and lets parse read them
// back with QFETCH.
Q_DECLARE_METATYPE(Options::Outcome)
Q_DECLARE_METATYPE(Ports)

namespace {

// Result of one run of the program: status is the exit code after a normal exit, and stays -1 on a
// crash or when the run did not finish in time.
struct Run {
    int status = -1;
    QString out, err;
};

// Starts TELVIS_PROGRAM with the given arguments and waits up to 20 seconds. On a timeout it
// returns status -1 with empty out and err, so a row expecting 0 or 2 fails rather than hanging.
// The static temporary folder is created on the first call and shared by every later call in this
// test process.
Run RunProgram(const QStringList& arguments) {
    QProcess process;
    // Never the real user's ports file.
    static QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only XDG_CONFIG_HOME is redirected, and the rest of the environment is inherited, so the
    // program looks for its config under the empty temporary folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TELVIS_PROGRAM), arguments);
    Run run;
    // After a kill the second wait lets the process be reaped, and its partial output is
    // deliberately not read.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // A crash maps to -1, the same as a timeout, so the two are not told apart here.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace

class OptionsTest : public QObject {
    Q_OBJECT

private slots:
    // The error column is matched with contains, so a row such as "--port" only requires the
    // message to name the option. dataDir and ports are checked only on rows whose outcome is Run.
    void parse_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Options::Outcome>("outcome");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<Ports>("ports");
        QTest::addColumn<QString>("error");  // a part of the message
        using O = Options::Outcome;
        // With no arguments data_dir is expected to stay empty, so ParseOptions itself fills in no
        // default folder.
        QTest::newRow("nothing") << QStringList{} << O::Run << "" << Ports{} << "";
        // Both the spaced form and the "--port=" form are accepted. In "--port=4=/x" only the
        // first '=' ends the option name, which leaves "4=/x" as the number and the device.
        QTest::newRow("data dir, two ports")
            << QStringList{"--data-dir", "/tmp/d", "--port", "1=/dev/pts/3", "--port=4=/x"}
            << O::Run << "/tmp/d" << Ports{{1, "/dev/pts/3"}, {4, "/x"}} << "";
        QTest::newRow("data dir with =")
            << QStringList{"--data-dir=/a b"} << O::Run << "/a b" << Ports{} << "";
        QTest::newRow("help") << QStringList{"--help"} << O::Help << "" << Ports{} << "";
        QTest::newRow("version") << QStringList{"--version"} << O::Version << "" << Ports{} << "";
        QTest::newRow("unknown option") << QStringList{"--baud", "9600"} << O::Error << ""
                                        << Ports{} << "unknown option '--baud'";
        QTest::newRow("stray argument")
            << QStringList{"COM1"} << O::Error << "" << Ports{} << "unexpected argument 'COM1'";
        QTest::newRow("data dir without folder")
            << QStringList{"--data-dir"} << O::Error << "" << Ports{} << "--data-dir";
        // Port 5 is refused here and port 0 in the program test, while ports 1 and 4 are accepted
        // above.
        QTest::newRow("port 5") << QStringList{"--port", "5=/dev/ttyUSB0"} << O::Error << ""
                                << Ports{} << "--port";
        QTest::newRow("port without device")
            << QStringList{"--port", "2="} << O::Error << "" << Ports{} << "--port";
        QTest::newRow("port without value")
            << QStringList{"--port"} << O::Error << "" << Ports{} << "--port";
        // --help takes no value, so any "=value" after it is an error naming the option.
        QTest::newRow("help with a value")
            << QStringList{"--help=yes"} << O::Error << "" << Ports{} << "--help";
        QTest::newRow("trace without file")
            << QStringList{"--trace"} << O::Error << "" << Ports{} << "--trace needs a file";
        // An empty value after '=' is treated the same as no value at all.
        QTest::newRow("trace empty")
            << QStringList{"--trace="} << O::Error << "" << Ports{} << "--trace needs a file";
    }

    // Both spellings of --trace give the same file. Without the option trace_file is left empty.
    void traceOptionNamesItsFile() {
        for (const QStringList& args : {QStringList{"telvis", "--trace", "/tmp/t.log"},
                                        QStringList{"telvis", "--trace=/tmp/t.log"}}) {
            const Options options = telvis::app::ParseOptions(args);
            QCOMPARE(options.outcome, Options::Outcome::Run);
            QCOMPARE(options.trace_file, std::string("/tmp/t.log"));
        }
        QVERIFY(telvis::app::ParseOptions({"telvis"}).trace_file.empty());
    }

    // --name: one line of visible text, as given but for blanks about it.
    void nameOption() {
        // A case expecting an empty name must be refused: its outcome is Error and its message
        // names --name.
        const struct {
            QStringList args;
            QString name;  // empty: refused
        } cases[] = {
            {{"--name", "Studio 2"}, "Studio 2"},
            {{"--name= OB van \u00e9 "}, "OB van \u00e9"},
            {{"--name", QString(64, QLatin1Char('x'))}, QString(64, QLatin1Char('x'))},
            {{"--name", QString(65, QLatin1Char('x'))}, ""},
            // Characters, not UTF-16 units: 64 emoji (128 units) are a name, 65 are not.
            {{"--name", QString::fromUtf8("\xf0\x9f\x8e\xa5").repeated(64)},
             QString::fromUtf8("\xf0\x9f\x8e\xa5").repeated(64)},
            {{"--name", QString::fromUtf8("\xf0\x9f\x8e\xa5").repeated(65)}, ""},
            {{"--name", "two\nlines"}, ""},
            {{"--name", "tab\there"}, ""},
            {{"--name", "  "}, ""},
            {{"--name"}, ""},
        };
        // ParseOptions takes an argv-style list, so the program name is put first. The parse test
        // does the same by prepending.
        for (const auto& c : cases) {
            const Options options = telvis::app::ParseOptions(QStringList{"telvis"} + c.args);
            QCOMPARE(options.outcome,
                     c.name.isEmpty() ? Options::Outcome::Error : Options::Outcome::Run);
            QCOMPARE(options.name, c.name);
            if (c.name.isEmpty())
                QVERIFY2(options.error.contains("--name"), qPrintable(options.error));
        }
    }

    // A refused value is shown with its control characters escaped, as --port shows it: an
    // escape sequence in it reaches neither the terminal nor the journal.
    void refusalsShowTheValueEscaped() {
        // bad mixes ESC, BEL and the C1 character U+009B with printable text. shown is the same
        // text with each of these written out as a \x escape.
        const QString bad = QStringLiteral("\x1b]0;owned\x07\x1b[2J\u009b31m");
        const QString shown = QStringLiteral("\\x1b]0;owned\\x07\\x1b[2J\\x9b31m");
        const QStringList cases[] = {
            {"--name", bad},
            {"--name", QString(70, QLatin1Char('x')) + bad},
            {"--listen", bad},
            {"--osc", bad},
            {"--osc", "127.0.0.1:9000", "--osc-allow", bad},
            {"--" + bad},
            {bad},
            {"--port", "1=/dev/tty" + bad},
        };
        // Each case must be refused, and its message must carry no character of category
        // Other_Control, whatever option the value came with.
        for (const QStringList& args : cases) {
            const Options options = telvis::app::ParseOptions(QStringList{"telvis"} + args);
            QCOMPARE(options.outcome, Options::Outcome::Error);
            const bool plain =
                std::none_of(options.error.begin(), options.error.end(),
                             [](QChar c) { return c.category() == QChar::Other_Control; });
            QVERIFY2(plain, qPrintable(args.join(' ')));
            // Only the name of 70 'x' plus bad takes this branch, since bad alone is 17
            // characters. For that name the message need not hold the whole escaped tail, so only
            // the control-character check applies to it.
            if (args.size() == 2 && args[0] == "--name" && args[1].size() > 64) continue;  // cut
            // For --port the message must hold only the leading escaped part of the value, not the
            // full shown text.
            QVERIFY2(options.error.contains(args[0] == "--port" ? QStringLiteral("\\x1b]0;owned")
                                                                : shown),
                     qPrintable(options.error));
        }
    }

    void listenOptions() {
        struct Case {
            QStringList args;
            QString host;  // empty: refused
            int port;
        };
        // A listen address needs a port in 0..65535, with IPv6 in brackets and no path. --headless
        // or --token-file alone is refused, and --tls-cert is refused without --tls-key.
        const Case cases[] = {
            {{"--listen", "127.0.0.1:8080"}, "127.0.0.1", 8080},
            {{"--listen=[::1]:0", "--headless"}, "::1", 0},
            {{"--listen", "rack1.plant.example:443", "--tls-cert", "c", "--tls-key", "k"},
             "rack1.plant.example",
             443},
            {{"--listen", "127.0.0.1"}, "", 0},        // no port
            {{"--listen", "127.0.0.1:70000"}, "", 0},  // no such port
            {{"--listen", "::1:8080"}, "", 0},         // IPv6 without brackets
            {{"--listen", "host:80/x"}, "", 0},        // a path
            {{"--headless"}, "", 0},                   // nothing to serve
            {{"--token-file", "t"}, "", 0},
            {{"--listen", "h:1", "--tls-cert", "c"}, "", 0},  // a certificate without its key
        };
        for (const Case& c : cases) {
            const Options options = telvis::app::ParseOptions(QStringList{"telvis"} + c.args);
            QCOMPARE(options.outcome,
                     c.host.isEmpty() ? Options::Outcome::Error : Options::Outcome::Run);
            QCOMPARE(options.listen_host, c.host);
            // listen_port is compared as an int, and only on accepted rows.
            if (!c.host.isEmpty()) QCOMPARE(int(options.listen_port), c.port);
        }
    }

    // --osc-allow is checked here and kept with its prefix; whether the address may be bound
    // without it is the start's to say (a name is looked up then).
    void oscOptions() {
        struct Case {
            QStringList args;
            QString host;  // empty: refused
            int port;
            QStringList allow;
        };
        // Each allow entry is stored with a prefix length: a bare IPv4 address gains /32, a bare
        // IPv6 address /128, and an explicit /8 is kept. A host name or /33 is refused, as is
        // --osc-allow without --osc.
        const Case cases[] = {
            {{"--osc", "127.0.0.1:9000"}, "127.0.0.1", 9000, {}},
            {{"--osc=[::1]:0"}, "::1", 0, {}},
            {{"--osc", "0.0.0.0:9000", "--osc-allow", "192.168.1.7", "--osc-allow=10.0.0.0/8",
              "--osc-allow", "fd00::1"},
             "0.0.0.0",
             9000,
             {"192.168.1.7/32", "10.0.0.0/8", "fd00::1/128"}},
            {{"--osc", "127.0.0.1"}, "", 0, {}},                          // no port
            {{"--osc-allow", "127.0.0.1"}, "", 0, {}},                    // nothing to allow
            {{"--osc", "h:1", "--osc-allow", "example.org"}, "", 0, {}},  // a name
            {{"--osc", "h:1", "--osc-allow", "10.0.0.0/33"}, "", 0, {}},
            {{"--osc", "h:1", "--osc-allow"}, "", 0, {}},
        };
        for (const Case& c : cases) {
            const Options options = telvis::app::ParseOptions(QStringList{"telvis"} + c.args);
            QCOMPARE(options.outcome,
                     c.host.isEmpty() ? Options::Outcome::Error : Options::Outcome::Run);
            // Refused rows check only the outcome, since the address fields of a failed parse are
            // not compared.
            if (c.host.isEmpty()) continue;
            QCOMPARE(options.osc_host, c.host);
            QCOMPARE(int(options.osc_port), c.port);
            QCOMPARE(options.osc_allow, c.allow);
        }
    }

    // --ember takes a bare port (on loopback) or an address with it; --ember-allow as
    // --osc-allow; a headless run needs --listen or --ember.
    void emberOptions() {
        struct Case {
            QStringList args;
            QString host;  // empty: refused
            int port;
            QStringList allow;
        };
        // A bare port such as "9000" gives host 127.0.0.1. 65536, a bare host name and a missing
        // value are refused. --headless is accepted with --ember but refused with only --osc.
        const Case cases[] = {
            {{"--ember", "9000"}, "127.0.0.1", 9000, {}},
            {{"--ember=[::1]:0"}, "::1", 0, {}},
            {{"--ember", "0.0.0.0:9000", "--ember-allow", "192.168.1.7",
              "--ember-allow=10.0.0.0/8"},
             "0.0.0.0",
             9000,
             {"192.168.1.7/32", "10.0.0.0/8"}},
            {{"--headless", "--ember", "9000"}, "127.0.0.1", 9000, {}},
            {{"--ember", "65536"}, "", 0, {}},
            {{"--ember", "host"}, "", 0, {}},
            {{"--ember"}, "", 0, {}},
            {{"--ember-allow", "127.0.0.1"}, "", 0, {}},  // nothing to allow
            {{"--ember", "1", "--ember-allow", "example.org"}, "", 0, {}},
            {{"--headless", "--osc", "127.0.0.1:1"}, "", 0, {}},  // nothing to reach it by
        };
        for (const Case& c : cases) {
            const Options options = telvis::app::ParseOptions(QStringList{"telvis"} + c.args);
            QCOMPARE(options.outcome,
                     c.host.isEmpty() ? Options::Outcome::Error : Options::Outcome::Run);
            if (c.host.isEmpty()) continue;
            QCOMPARE(options.ember_host, c.host);
            QCOMPARE(int(options.ember_port), c.port);
            QCOMPARE(options.ember_allow, c.allow);
        }
    }

    // Runs once per parse_data row. An Error row returns right after its message check, so the
    // fields of a failed parse are never compared.
    void parse() {
        QFETCH(QStringList, args);
        QFETCH(Options::Outcome, outcome);
        QFETCH(QString, dataDir);
        QFETCH(Ports, ports);
        QFETCH(QString, error);
        args.prepend(QStringLiteral("telvis"));
        const Options options = telvis::app::ParseOptions(args);
        QCOMPARE(options.outcome, outcome);
        if (outcome == Options::Outcome::Error) {
            QVERIFY2(options.error.contains(error), qPrintable(options.error));
            return;
        }
        QCOMPARE(options.data_dir, dataDir);
        // The whole vector is compared, so both the order and the count of --port assignments
        // matter.
        QVERIFY(options.ports == ports);
    }

    // The synopsis at the top of --help names every option the list below it explains.
    void synopsisNamesEveryOption() {
        const QString usage = telvis::app::Usage();
        // The synopsis is all of the usage text before the first line that starts with "Remote
        // front panel".
        const QString synopsis = usage.section(QStringLiteral("\nRemote front panel"), 0, 0);
        // This matches list lines that begin with two spaces and an option. A second option after
        // ", " on the same line is collected too.
        const QRegularExpression listed(QStringLiteral("^  (--[a-z-]+)(?:.*, (--[a-z-]+))?"),
                                        QRegularExpression::MultilineOption);
        QStringList options;
        for (auto it = listed.globalMatch(usage); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            options << m.captured(1);
            if (m.hasCaptured(2)) options << m.captured(2);
        }
        // This guards against the pattern matching nothing, which would let the loop below pass
        // without checking anything.
        QVERIFY(options.contains("--osc-allow") && options.contains("--tls-key"));
        for (const QString& option : options) {
            // The lookahead stops a shorter option, such as --osc, from being satisfied by a
            // longer one like --osc-allow in the synopsis.
            QVERIFY2(synopsis.contains(QRegularExpression(QRegularExpression::escape(option) +
                                                          QStringLiteral("(?![a-z-])"))),
                     qPrintable(option));
        }
    }

    void defaultDataFolderIsPerUser() {
        // The folder always ends in /telvis. It lies under the home folder unless XDG_DATA_HOME is
        // set, in which case the start is not checked.
        QVERIFY(telvis::app::DefaultDataDir().endsWith(QStringLiteral("/telvis")));
        QVERIFY(telvis::app::DefaultDataDir().startsWith(QDir::homePath()) ||
                !qEnvironmentVariableIsEmpty("XDG_DATA_HOME"));
    }

    // Refused options are expected to exit with status 2. An empty out or err cell matches any
    // output, because it is checked with contains.
    void programAnswersItsOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");  // a part of stdout
        QTest::addColumn<QString>("err");  // a part of stderr
        QTest::newRow("version") << QStringList{"--version"} << 0 << "telvis 1.0.0"
                                 << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--port N=DEVICE"
                              << "";
        QTest::newRow("unknown") << QStringList{"--colour"} << 2 << ""
                                 << "telvis: unknown option '--colour'";
        QTest::newRow("bad port") << QStringList{"--port", "0=/dev/null"} << 2 << ""
                                  << "--port";
        QTest::newRow("help names the ports file")
            << QStringList{"--help"} << 0 << "/telvis/ports.conf keeps the device behind each"
            << "";
        QTest::newRow("trace that cannot be opened")
            << QStringList{"--trace", "/nonexistent-folder/trace.txt"} << 2 << ""
            << "telvis: cannot open the trace file /nonexistent-folder/trace.txt: No such file "
               "or directory";
    }

    void programAnswersItsOptions() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run run = RunProgram(args);
        QCOMPARE(run.status, status);
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        // A successful run must also leave stderr completely empty, not just contain the expected
        // text.
        if (status == 0) QVERIFY(run.err.isEmpty());
    }

    // The man page's example on a new data folder: the program writes the starter setup and
    // sends it, without a gain exchange (it knows no gains) and without a box, and the run
    // ends as usual.
    void aNewDataFolderStartsWithTheStarterSetup() {
        // One temporary folder holds both the data folder "new", which does not exist yet, and the
        // config folder.
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.filePath(QStringLiteral("new")).toStdString();
        telvis::test::Pty pty;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        program.setProcessEnvironment(env);
        // The program is given the pty's slave path as port 1, and the test reads what it sends
        // from the other side.
        program.start(QStringLiteral(TELVIS_PROGRAM),
                      {QStringLiteral("--data-dir"), QString::fromStdString(folder.string()),
                       QStringLiteral("--port"),
                       QStringLiteral("1=") + QString::fromStdString(pty.slave_path())});
        // The instrument's normal state: every mode green or uncoloured, the display ON (70).
        const std::vector<int> expected = {100, 128, 110, 128, 120, 128, 133, 90, 94, 60, 40,
                                           74,  10,  20,  1,   70,  30,  97,  52, 96, 50, 78};
        // First the starter state's serialisation is checked against the expected bytes. A later
        // mismatch on the wire then points at sending, not at the state itself.
        QCOMPARE(telvis::test::FullState(telvis::StarterState()), expected);
        // This reads exactly 22 bytes, waiting up to 20 seconds for the program to start and send
        // them.
        const std::vector<uint8_t> line = pty.Read(expected.size(), std::chrono::seconds(20));
        QCOMPARE(std::vector<int>(line.begin(), line.end()), expected);
        // Termination must end the run normally, with exit code 0.
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        // Two further bytes arrive on the pty after the state line.
        QCOMPARE(pty.Read(2), (std::vector<uint8_t>{78, 78}));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        // Messages beginning "telvis:" are how the program reports errors, as in the program test
        // rows, so none may appear here.
        QVERIFY2(!err.contains(QStringLiteral("telvis:")), qPrintable(err));
        telvis::PanelState saved;
        // The settings record written into the new folder must read back as the starter state. No
        // gains file may be created in it.
        telvis::RecordFiles(folder).ReadRecord(telvis::kSettingsFile, saved);
        QVERIFY(saved == telvis::StarterState());
        QVERIFY(!std::filesystem::exists(folder / telvis::kGainsFile));
    }
};

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(OptionsTest)
#include "options_test.moc"
