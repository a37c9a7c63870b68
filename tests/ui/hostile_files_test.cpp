// What a hostile data folder and the outside world do to the running program: help texts of any
// size or kind, names of folders that are not plain ASCII, and the signals that end a session.
// The signal and folder cases run the real telvis program as a child, on the offscreen platform.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTest>
#include <csignal>
#include <fstream>
#include <iterator>

#include "rig.h"
#include "storage/record_files.h"
#include "support/pty.h"
#include "ui/side_windows.h"

extern char** environ;

using telvis::PanelState;
using telvis::test::ExampleState;
using telvis::test::Message;
using telvis::test::Pty;
using telvis::test::TempDir;
using telvis::test::UiRig;
namespace fs = std::filesystem;

namespace {

const char* const kFileTitle = "FILE ERROR";

// The program started with arguments given as bytes (which need not be UTF-8); its stderr goes
// to `errors` and it runs in the folder `cwd` where they are given.
class Child {
public:
    explicit Child(std::vector<std::string> arguments, const fs::path& errors = {},
                   const fs::path& cwd = {}) {
        arguments.insert(arguments.begin(), TELVIS_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The program keeps a signal ignored from the start, so it starts with none ignored,
        // whatever this test was started under.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, number);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errors.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        if (posix_spawn(&pid_, TELVIS_PROGRAM, &actions, &attributes, argv.data(), environ) != 0)
            pid_ = -1;
        else
            pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    bool started() const { return pid_ > 0 && pidfd_ >= 0; }
    // Whether the program has its handler for the signal in place (SigCgt of its status).
    bool Catches(int number) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
        return false;
    }
    void Signal(int number) const { ::kill(pid_, number); }
    // The exit status once the program has ended within the bound; -1 when it did not end or
    // did not exit normally.
    int Wait(int bound_ms = 20000) {
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, bound_ms) != 1) return -1;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int status_ = -1;
};

std::vector<int> Ints(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The example panel's start-up on the line: the full state (no gains: the folder has none).
std::vector<int> StartupBytes() {
    return telvis::test::FullState(ExampleState());
}

// A settings file with the example panel, dated long ago so that a new save shows.
void SeedOld(const fs::path& folder, const PanelState& state = ExampleState()) {
    fs::create_directories(folder);
    telvis::RecordFiles(folder).WriteRecord(telvis::kSettingsFile, state);
    fs::last_write_time(folder / telvis::kSettingsFile,
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
}

bool SavedJustNow(const fs::path& folder, const PanelState& expected = ExampleState()) {
    const auto age =
        fs::file_time_type::clock::now() - fs::last_write_time(folder / telvis::kSettingsFile);
    PanelState saved;
    telvis::RecordFiles(folder).ReadRecord(telvis::kSettingsFile, saved);
    return age < std::chrono::hours(1) && saved == expected;
}

std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

class HostileFilesTest : public QObject {
    Q_OBJECT

private slots:
    void helpOfAnySizeOrKindShowsBoundedOrIsReported_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("reported");
        QTest::newRow("one 3 MB line") << "long line" << false;
        QTest::newRow("50 MB of short lines") << "large" << false;
        QTest::newRow("symlink to /dev/zero") << "zero" << true;
        QTest::newRow("named pipe nobody writes") << "fifo" << true;
    }

    void helpOfAnySizeOrKindShowsBoundedOrIsReported() {
        QFETCH(QString, kind);
        QFETCH(bool, reported);
        UiRig rig;
        const fs::path help = rig.Folder() / telvis::kHelpFile;
        if (kind == QLatin1String("long line")) {
            std::ofstream(help, std::ios::binary) << std::string(3 << 20, 'x');
        } else if (kind == QLatin1String("large")) {
            std::ofstream out(help, std::ios::binary);
            const std::string block = std::string(79, 'y') + "\n";
            for (int i = 0; i < (50 << 20) / 80; ++i) out << block;
        } else if (kind == QLatin1String("zero")) {
            fs::create_symlink("/dev/zero", help);
        } else {
            QCOMPARE(::mkfifo(help.c_str(), 0600), 0);
        }
        rig.files().WriteRecord(telvis::kSettingsFile, ExampleState());
        rig.Start();
        auto& form = rig.program().form();
        form.OpenHelp();
        QVERIFY(form.HelpWindow()->isVisible());
        const QString shown = form.HelpWindow()->Box()->toPlainText();
        if (reported) {
            QCOMPARE(rig.messages.size(), size_t(1));
            QCOMPARE(rig.messages[0].title, QString::fromLatin1(kFileTitle));
            QCOMPARE(rig.messages[0].text,
                     "CAN'T READ THE FILE TELVIS.HLP\nnot a regular file\nIN THE FOLDER " +
                         QString::fromStdString(rig.Folder().string()));
            QVERIFY(shown.isEmpty());
            return;
        }
        QVERIFY(rig.messages.empty());
        QVERIFY(shown.size() <= qsizetype(telvis::kHelpLimit + telvis::kHelpLimit / 40 + 100));
        QVERIFY(shown.endsWith(QString::fromLatin1(telvis::kHelpCutNote) + "\n"));
        qsizetype longest = 0;
        for (const QString& line : shown.split(QLatin1Char('\n')))
            longest = std::max(longest, line.size());
        QVERIFY(longest <= qsizetype(telvis::kHelpLineLimit));
    }

    void fileErrorShowsTheFolderAsItIsNamed() {
        TempDir dir;
        const fs::path folder = dir.path() / "M\xc3\xbcller";  // UTF-8, as the system names it
        fs::create_directories(folder / "TELVIS.ME1");         // a folder in the record's place
        telvis::PortMap map;
        const auto session = std::make_shared<telvis::NetSession>();
        telvis::PosixPortControl port(map, session);
        telvis::PosixRawDevice raw(map, session);
        std::vector<Message> messages;
        telvis::ui::Program program(
            port, raw, folder, {},
            [&](const QString& title, const QString& text, const QString&) {
                messages.push_back({title, text});
            },
            [] {});
        program.panel().RecallMemory(1);
        QCOMPARE(messages.size(), size_t(1));
        QVERIFY2(messages[0].text.endsWith(QStringLiteral("/M\u00fcller")),
                 qPrintable(messages[0].text));
    }

    // An empty TELVIS.SET (a first run that ended abnormally) is no record, not a damaged one:
    // the start is a first start, with the starter setup sent and written, and the run saved.
    void anEmptySettingsFileIsAFirstStart() {
        TempDir dir;
        std::ofstream(dir.path() / telvis::kSettingsFile).close();
        Pty pty;
        Child child({"--data-dir", dir.path().string(), "--port", "1=" + pty.slave_path()});
        QVERIFY(child.started());
        const std::vector<int> starter = telvis::test::FullState(telvis::StarterState());
        QCOMPARE(Ints(pty.Read(starter.size(), std::chrono::seconds(20))), starter);
        child.Signal(SIGTERM);
        QCOMPARE(child.Wait(), 0);
        QCOMPARE(Ints(pty.Read(2)), (std::vector<int>{78, 78}));
        QVERIFY(SavedJustNow(dir.path(), telvis::StarterState()));
    }

    // Records are the folder's own: a data folder of another user's, or one that others may
    // write to, is refused at the start with a message, nothing sent or written; a link in a
    // record's place is a damaged record, read and replaced never (the closing bytes still go).
    void aFolderOrRecordNotTheUsersOwnIsNeverUsed_data() {
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("said");  // on stderr, with status 1; empty: it runs
        QTest::newRow("a folder of nobody's, its TELVIS.SET a link to root's file")
            << "nobody's"
            << "belongs to user 65534, not to user 0 who runs the panel";
        QTest::newRow("a folder others may write to") << "open to all"
                                                      << "other users may write in the data folder";
        QTest::newRow("TELVIS.SET a link to another file") << "link"
                                                           << "";
    }

    void aFolderOrRecordNotTheUsersOwnIsNeverUsed() {
        QFETCH(QString, made);
        QFETCH(QString, said);
        if (made == "nobody's" && ::geteuid() != 0)
            QSKIP("needs root to make a folder of nobody's");
        TempDir dir;
        const fs::path secret = dir.path() / "secret";
        telvis::RecordFiles(dir.path()).WriteRecord("secret", ExampleState());
        ::chmod(secret.c_str(), 0600);
        const std::string kept = Slurp(secret);
        const fs::path folder = dir.path() / "data";
        fs::create_directory(folder);
        fs::create_symlink(secret, folder / telvis::kSettingsFile);
        if (made == "nobody's") {
            QCOMPARE(::chown(folder.c_str(), 65534, 65534), 0);
            QCOMPARE(::lchown((folder / telvis::kSettingsFile).c_str(), 65534, 65534), 0);
        }
        if (made == "open to all") QCOMPARE(::chmod(folder.c_str(), 0777), 0);
        Pty pty;
        Child child({"--data-dir", folder.string(), "--port", "1=" + pty.slave_path()},
                    dir.path() / "errors");
        QVERIFY(child.started());
        if (!said.isEmpty()) {
            QCOMPARE(child.Wait(), 1);
            const std::string errors = Slurp(dir.path() / "errors");
            QVERIFY2(errors.rfind("telvis: ", 0) == 0 && Occurrences(errors, "\n") == 1 &&
                         errors.find(said.toStdString()) != std::string::npos &&
                         errors.find(folder.string()) != std::string::npos,
                     errors.c_str());
            pollfd line{pty.master(), POLLIN, 0};
            QCOMPARE(::poll(&line, 1, 0), 0);  // nothing reached the line
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(child.Catches(SIGTERM), 20000);
            child.Signal(SIGTERM);
            QCOMPARE(child.Wait(), 0);
            QCOMPARE(Ints(pty.Read(2)), (std::vector<int>{78, 78}));  // and nothing before them
        }
        QVERIFY(fs::is_symlink(folder / telvis::kSettingsFile));
        QCOMPARE(Slurp(secret), kept);
    }

    void signalEndsTheRunAsClosingTheWindowDoes_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalEndsTheRunAsClosingTheWindowDoes() {
        QFETCH(int, number);
        TempDir dir;
        SeedOld(dir.path());
        Pty pty;
        Child child({"--data-dir", dir.path().string(), "--port", "1=" + pty.slave_path()});
        QVERIFY(child.started());
        QCOMPARE(Ints(pty.Read(StartupBytes().size(), std::chrono::seconds(20))), StartupBytes());
        child.Signal(number);
        QCOMPARE(child.Wait(), 0);
        QCOMPARE(Ints(pty.Read(2)), (std::vector<int>{78, 78}));  // the closing bytes
        QVERIFY(SavedJustNow(dir.path()));
    }

    void signalDuringTheStartupTransmissionWaitsForItsEnd() {
        TempDir dir;
        SeedOld(dir.path());
        Pty pty;
        Child child({"--data-dir", dir.path().string(), "--port", "1=" + pty.slave_path()});
        QVERIFY(child.started());
        // The paced transmission has begun: the signal comes in its middle.
        QCOMPARE(Ints(pty.Read(6, std::chrono::seconds(20))),
                 (std::vector<int>{100, ExampleState().GRAT_LEVEL, 110, ExampleState().SHIFT_LEVEL,
                                   120, ExampleState().PHASE_LEVEL}));
        child.Signal(SIGTERM);
        QCOMPARE(child.Wait(), 0);
        std::vector<int> rest = StartupBytes();
        rest.erase(rest.begin(), rest.begin() + 6);
        rest.push_back(78);
        rest.push_back(78);
        QCOMPARE(Ints(pty.Read(rest.size())), rest);
        QVERIFY(SavedJustNow(dir.path()));
    }

    void signalClosesTheMessageBoxesOnTheWay() {
        // COM2 cannot be opened: the start-up shows its box, and so does the closing byte.
        TempDir dir;
        PanelState state = ExampleState();
        state.PORT_NUMBER = 2;
        SeedOld(dir.path(), state);
        Child child(
            {"--data-dir", dir.path().string(), "--port", "2=" + (dir.path() / "absent").string()});
        QVERIFY(child.started());
        QTRY_VERIFY_WITH_TIMEOUT(child.Catches(SIGTERM), 20000);
        child.Signal(SIGTERM);
        QCOMPARE(child.Wait(), 0);
        QVERIFY(SavedJustNow(dir.path(), state));
    }

    void namesAreTakenByteForByte() {
        TempDir dir;
        const fs::path folder = dir.path() / "caf\xe9";  // Latin-1: not UTF-8
        SeedOld(folder);
        Pty pty;
        const fs::path line = dir.path() / "line\xe9";
        fs::create_symlink(pty.slave_path(), line);
        const fs::path trace = dir.path() / "trace\xe9";
        Child child({"--data-dir=" + folder.string(), "--port", "1=" + line.string(),
                     "--trace=" + trace.string()});
        QVERIFY(child.started());
        // The example panel reached the line: the settings came from that very folder.
        QCOMPARE(Ints(pty.Read(StartupBytes().size(), std::chrono::seconds(20))), StartupBytes());
        child.Signal(SIGTERM);
        QCOMPARE(child.Wait(), 0);
        QVERIFY(SavedJustNow(folder));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string>{"caf\xe9", "line\xe9", "trace\xe9"}));
        QVERIFY(Slurp(trace).find(" exchange COM1 78 terminator\n") != std::string::npos);
    }

    void qtNeverSeesTheProgramsOwnOptions() {
        // A data folder named as one of Qt's own options, with a value after it that is no
        // platform: were Qt to take it, the program would not start.
        TempDir dir;
        SeedOld(dir.path() / "-platform");
        Pty pty;
        Child child({"--data-dir", "-platform", "--port", "1=" + pty.slave_path()}, {}, dir.path());
        QVERIFY(child.started());
        QCOMPARE(Ints(pty.Read(StartupBytes().size(), std::chrono::seconds(20))), StartupBytes());
        child.Signal(SIGTERM);
        QCOMPARE(child.Wait(), 0);
        QVERIFY(SavedJustNow(dir.path() / "-platform"));
    }

    void traceToANamedPipeNobodyReadsStopsTheStart() {
        TempDir dir;
        const fs::path fifo = dir.path() / "trace";
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        Child child({"--data-dir", dir.path().string(), "--trace", fifo.string()},
                    dir.path() / "errors");
        QVERIFY(child.started());
        QCOMPARE(child.Wait(), 2);
        QCOMPARE(Slurp(dir.path() / "errors"), "telvis: cannot open the trace file " +
                                                   fifo.string() +
                                                   ": it is a named pipe that no program reads\n");
    }

    void aTraceReaderThatFailsNeverHoldsBackTheLine_data() {
        QTest::addColumn<bool>("quits");  // else it stops reading, its pipe full
        QTest::addColumn<QString>("said");
        QTest::newRow("a reader that quits") << true << "Broken pipe; the trace ends here";
        QTest::newRow("a reader that stops reading")
            << false << "takes no more for now; lines it cannot take are left out and counted";
    }

    void aTraceReaderThatFailsNeverHoldsBackTheLine() {
        QFETCH(bool, quits);
        QFETCH(QString, said);
        TempDir dir;
        SeedOld(dir.path());
        const fs::path fifo = dir.path() / "trace";
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0 && filler >= 0);
        if (!quits) {
            while (::write(filler, "f", 1) == 1) {
            }
        }
        Pty pty;
        Child child({"--data-dir", dir.path().string(), "--port", "1=" + pty.slave_path(),
                     "--trace", fifo.string()},
                    dir.path() / "errors");
        QVERIFY(child.started());
        if (quits) {
            // The first line of the trace arrives; then the reader goes away.
            pollfd p{reader, POLLIN, 0};
            QCOMPARE(::poll(&p, 1, 20000), 1);
            ::close(filler);
            ::close(reader);
            reader = -1;
        }
        QCOMPARE(Ints(pty.Read(StartupBytes().size(), std::chrono::seconds(20))), StartupBytes());
        child.Signal(SIGTERM);
        QCOMPARE(child.Wait(), 0);
        QCOMPARE(Ints(pty.Read(2)), (std::vector<int>{78, 78}));
        QVERIFY(SavedJustNow(dir.path()));
        const std::string errors = Slurp(dir.path() / "errors");
        QVERIFY2(Occurrences(errors, said.toStdString()) == 1, errors.c_str());
        QVERIFY2(Occurrences(errors, " bytes of the trace were left out of ") == 1, errors.c_str());
        if (reader >= 0) ::close(reader);
        if (!quits) ::close(filler);
    }
};

QTEST_MAIN(HostileFilesTest)
#include "hostile_files_test.moc"
