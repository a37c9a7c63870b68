// Starts of the real telvis program that must never wait for ever: whatever is in the lock
// file's place, two starts at once, no display, a second start on a panel without a window,
// TLS files that are not what they should be; and telvis-ctl finding its panel from another
// environment and refusing whatever else answers in its place.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "remote/channel.h"
#include "support/pty.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBoundMs = 30000;  // longer than a start waits for a panel to say how to reach it

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string HostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The program, run with an environment of the test's choosing; stderr is gathered as it comes.
class Telvis {
public:
    Telvis(const QStringList& args, const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(TELVIS_PROGRAM), args);
    }
    ~Telvis() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kBoundMs);
        }
    }
    QString Err() {
        err_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return err_;
    }
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    qint64 Pid() const { return process_.processId(); }
    // Up: it has listened for browsers, or it has ended.
    bool WaitUpOrEnded() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kBoundMs) {
            if (!Running() || Err().contains(QLatin1String("web panel: "))) return true;
            process_.waitForReadyRead(20);
        }
        return false;
    }
    // The exit status, -1 when it did not end within the bound or crashed.
    int WaitExit() {
        if (Running() && !process_.waitForFinished(kBoundMs)) return -1;
        Err();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    int Terminate() {
        process_.terminate();
        return WaitExit();
    }

private:
    QProcess process_;
    QString err_;
};

struct Run {
    int exit = -1;
    QString out;
    QString err;
};

Run RunCtl(const fs::path& folder, const QStringList& words, const QProcessEnvironment& env) {
    QProcess ctl;
    ctl.setProcessEnvironment(env);
    ctl.start(QStringLiteral(TELVIS_CTL),
              QStringList{QStringLiteral("--data-dir"), QString::fromStdString(folder.string()),
                          QStringLiteral("--timeout"), QStringLiteral("20")} +
                  words);
    if (!ctl.waitForFinished(kBoundMs)) return {};
    return {ctl.exitCode(), QString::fromUtf8(ctl.readAllStandardOutput()),
            QString::fromUtf8(ctl.readAllStandardError())};
}

// A listener of another user's on a socket path: answers every request line "ok" and tells
// the test how many it got. Runs in a child that has given up root.
class Impostor {
public:
    explicit Impostor(const fs::path& path) {
        int report[2];
        if (::pipe(report) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(report[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            ::umask(0);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 8) != 0) {
                ::_exit(4);
            }
            (void)!::write(report[1], "L", 1);
            for (;;) {  // ended by the test
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0) continue;
                char buffer[512];
                if (::read(client, buffer, sizeof buffer) > 0) {
                    (void)!::write(report[1], "R", 1);
                    (void)!::write(client, "ok {\"SYN_STATE\":9}\n", 19);
                }
                ::close(client);
            }
        }
        ::close(report[1]);
        report_ = report[0];
        char c = 0;
        listening_ = ::read(report_, &c, 1) == 1 && c == 'L';
    }
    ~Impostor() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (report_ >= 0) ::close(report_);
    }
    bool listening() const { return listening_; }
    // Requests it was told, once it has ended.
    int Requests() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
        int count = 0;
        char c;
        while (::read(report_, &c, 1) == 1) count += c == 'R';
        return count;
    }

private:
    pid_t child_ = -1;
    int report_ = -1;
    bool listening_ = false;
};

}  // namespace

class StartTest : public QObject {
    Q_OBJECT

    QTemporaryDir scratch_;
    QTemporaryDir runtime_;  // a private runtime folder, as a login session has
    telvis::test::Pty pty_;
    QProcessEnvironment env_;
    int folders_ = 0;

    fs::path NewFolder() {
        const fs::path folder =
            fs::path(scratch_.path().toStdString()) / ("data" + std::to_string(folders_++));
        fs::create_directories(folder);
        return folder;
    }
    QStringList Headless(const fs::path& folder, const QStringList& more = {}) const {
        return QStringList{QStringLiteral("--headless"),
                           QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1:0"),
                           QStringLiteral("--data-dir"),
                           QString::fromStdString(folder.string()),
                           QStringLiteral("--port"),
                           QStringLiteral("1=%1").arg(QString::fromStdString(pty_.slave_path()))} +
               more;
    }

private slots:
    void initTestCase() {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch_.path());  // no ports file
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    // Whatever a lock file's place holds, a start takes it over when no live panel holds it and
    // refuses at once, with a message, what cannot be a lock; never a wait without end.
    void lockFileTable() {
        const fs::path other = NewFolder();
        Telvis other_panel(Headless(other), env_);
        QVERIFY(other_panel.WaitUpOrEnded() && other_panel.Running());
        QTRY_VERIFY_WITH_TIMEOUT(telvis::ReadPanelRecord(other / telvis::kLockFile)
                                     .value_or(telvis::PanelRecord{})
                                     .complete,
                                 kBoundMs);
        const std::string other_lock = ReadAll(other / telvis::kLockFile);

        const pid_t dead = ::fork();
        if (dead == 0) ::_exit(0);
        ::waitpid(dead, nullptr, 0);

        const fs::path precious = fs::path(scratch_.path().toStdString()) / "precious";
        WriteAll(precious, "keep me\n");
        int held_fd = -1;

        struct Case {
            const char* name;
            std::function<void(const fs::path& lock)> make;
            const char* refused;  // nullptr: taken over
        };
        const std::string host = HostName();
        const Case cases[] = {
            {"empty (a power cut while it was written)",
             [](const fs::path& lock) { WriteAll(lock, ""); }, nullptr},
            {"garbage", [](const fs::path& lock) { WriteAll(lock, "\x01\xff not a lock\n"); },
             nullptr},
            {"an empty folder", [](const fs::path& lock) { fs::create_directory(lock); }, nullptr},
            {"a link to another file",
             [&](const fs::path& lock) { fs::create_symlink(precious, lock); }, nullptr},
            {"a process that has ended",
             [&](const fs::path& lock) {
                 WriteAll(lock, std::to_string(dead) + "\ntelvis\n" + host + "\n");
             },
             nullptr},
            {"a live process that is no panel",
             [&](const fs::path& lock) {
                 WriteAll(lock, std::to_string(::getpid()) + "\ntelvis\n" + host +
                                    "\nsocket /nowhere/telvis-0.sock\n");
             },
             nullptr},
            {"a live panel of another folder",
             [&](const fs::path& lock) { WriteAll(lock, other_lock); }, nullptr},
            {"a named pipe", [](const fs::path& lock) { ::mkfifo(lock.c_str(), 0600); },
             "is a named pipe"},
            {"a folder with files in it",
             [](const fs::path& lock) {
                 fs::create_directory(lock);
                 WriteAll(lock / "file", "x");
             },
             "is a folder with files in it"},
            {"held by a live program that is no panel",
             [&](const fs::path& lock) {
                 WriteAll(lock, "garbage\n");
                 held_fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                 ::flock(held_fd, LOCK_EX);
             },
             "could not be brought to the front"},
        };
        for (const Case& c : cases) {
            const fs::path folder = NewFolder();
            const fs::path lock = folder / telvis::kLockFile;
            c.make(lock);
            QElapsedTimer clock;
            clock.start();
            Telvis panel(Headless(folder), env_);
            QVERIFY2(panel.WaitUpOrEnded(), c.name);
            if (c.refused) {
                QCOMPARE(panel.WaitExit(), 1);
                QVERIFY2(panel.Err().contains(QLatin1String(c.refused)),
                         qPrintable(QString::fromLatin1(c.name) + ": " + panel.Err()));
            } else {
                QVERIFY2(panel.Running(),
                         qPrintable(QString::fromLatin1(c.name) + ": " + panel.Err()));
                QTRY_COMPARE_WITH_TIMEOUT(RunCtl(folder, {"state"}, env_).exit, 0, kBoundMs);
                const auto record = telvis::ReadPanelRecord(lock);
                QVERIFY2(record && record->pid == panel.Pid(), c.name);
                QCOMPARE(panel.Terminate(), 0);
                QVERIFY2(!fs::exists(fs::symlink_status(lock)), c.name);
            }
            qInfo("%s: %s in %lld ms", c.name, c.refused ? "refused" : "taken over",
                  static_cast<long long>(clock.elapsed()));
        }
        ::close(held_fd);
        QCOMPARE(ReadAll(precious), std::string("keep me\n"));  // the link was not followed
        QVERIFY(other_panel.Running());
        QCOMPARE(RunCtl(other, {"state"}, env_).exit, 0);
    }

    // Two starts at once on one folder: one panel runs, the other says where it is and ends.
    void twoStartsAtOnceMakeOnePanel() {
        for (int round = 0; round < 4; ++round) {
            const fs::path folder = NewFolder();
            Telvis a(Headless(folder), env_);
            Telvis b(Headless(folder), env_);
            QVERIFY(a.WaitUpOrEnded() && b.WaitUpOrEnded());
            QTRY_VERIFY_WITH_TIMEOUT(!a.Running() || !b.Running(), kBoundMs);
            QVERIFY2(a.Running() != b.Running(), qPrintable(a.Err() + b.Err()));
            Telvis& second = a.Running() ? b : a;
            Telvis& first = a.Running() ? a : b;
            QCOMPARE(second.WaitExit(), 1);
            QVERIFY2(second.Err().contains(QLatin1String("without a window (--headless)")) &&
                         second.Err().contains(QLatin1String("web panel is at http://127.0.0.1:")),
                     qPrintable(second.Err()));
            QCOMPARE(RunCtl(folder, {"state"}, env_).exit, 0);
            QCOMPARE(first.Terminate(), 0);
        }
    }

    // A second start on a panel without a window, with a window of its own (no box where
    // nobody sees one) or without: it says so, where the web panel is and the command that
    // prints its address with the token, and ends with 1.
    void secondStartOnAHeadlessPanel() {
        const fs::path folder = NewFolder();
        Telvis first(Headless(folder), env_);
        QVERIFY(first.WaitUpOrEnded() && first.Running());
        const QString address =
            first.Err().section(QLatin1String("web panel: "), 1).section(QLatin1Char('#'), 0, 0);
        QVERIFY(address.startsWith(QLatin1String("http://127.0.0.1:")));
        for (const QStringList& args :
             {QStringList{QStringLiteral("--data-dir"), QString::fromStdString(folder.string())},
              Headless(folder)}) {
            Telvis second(args, env_);
            QCOMPARE(second.WaitExit(), 1);
            QVERIFY2(
                second.Err().contains(QLatin1String("without a window (--headless), process ") +
                                      QString::number(first.Pid())) &&
                    second.Err().contains(address) &&
                    second.Err().contains(QStringLiteral("telvis-ctl --data-dir %1 url")
                                              .arg(QString::fromStdString(folder.string()))),
                qPrintable(second.Err()));
        }
        QCOMPARE(first.Terminate(), 0);
    }

    // No display and no --headless: one line that names --headless, status 1, no abort; the
    // folder is not left locked.
    void noDisplayIsOneLine() {
        for (const char* display : {"", ":93"}) {
            QProcessEnvironment env = env_;
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(QLatin1String(name));
            if (*display) env.insert(QStringLiteral("DISPLAY"), QLatin1String(display));
            const fs::path folder = NewFolder();
            Telvis panel({QStringLiteral("--data-dir"), QString::fromStdString(folder.string())},
                         env);
            QCOMPARE(panel.WaitExit(), 1);
            const QString err = panel.Err();
            QVERIFY2(err.count(QLatin1Char('\n')) == 1 &&
                         err.startsWith(QLatin1String("telvis: ")) &&
                         err.contains(QLatin1String("--headless")) &&
                         err.contains(QLatin1String("QT_QPA_PLATFORM")),
                     qPrintable(err));
            QVERIFY(!fs::exists(folder / telvis::kLockFile));
        }
    }

    // telvis-ctl finds the panel through its folder from an environment without the panel's
    // runtime folder (cron, sudo -u); a panel whose usual socket folders are not private to
    // it (XDG_RUNTIME_DIR open to all, TMP/telvis-UID someone else's) uses one of its own.
    void ctlFindsThePanelFromAnotherEnvironment() {
        QProcessEnvironment bare = env_;
        bare.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QTemporaryDir empty_tmp;
        bare.insert(QStringLiteral("TMPDIR"), empty_tmp.path());

        QTemporaryDir open_to_all;
        ::chmod(open_to_all.path().toLocal8Bit().constData(), 01777);
        QTemporaryDir taken_tmp;
        const bool root = ::geteuid() == 0;
        const QByteArray taken =
            taken_tmp.path().toLocal8Bit() + "/telvis-" + QByteArray::number(::geteuid());
        ::mkdir(taken.constData(), 0700);
        if (root) QCOMPARE(::chown(taken.constData(), 65534, 65534), 0);

        struct Case {
            const char* name;
            QProcessEnvironment env;
        };
        QProcessEnvironment world = env_;
        world.insert(QStringLiteral("XDG_RUNTIME_DIR"), open_to_all.path());
        world.insert(QStringLiteral("TMPDIR"), taken_tmp.path());
        std::vector<Case> cases = {{"a private runtime folder", env_}};
        if (root) cases.push_back({"XDG_RUNTIME_DIR open to all, TMP/telvis-UID not ours", world});
        for (const Case& c : cases) {
            const fs::path folder = NewFolder();
            Telvis panel(Headless(folder), c.env);
            QVERIFY(panel.WaitUpOrEnded() && panel.Running());
            QTRY_VERIFY_WITH_TIMEOUT(telvis::ReadPanelRecord(folder / telvis::kLockFile)
                                         .value_or(telvis::PanelRecord{})
                                         .complete,
                                     kBoundMs);
            const std::string socket = telvis::ReadPanelRecord(folder / telvis::kLockFile)->socket;
            QVERIFY2(!socket.empty() && socket.rfind(open_to_all.path().toStdString(), 0) != 0 &&
                         socket.rfind(taken.toStdString() + "/", 0) != 0,
                     socket.c_str());
            const Run run = RunCtl(folder, {"state"}, bare);
            QVERIFY2(run.exit == 0 && run.out.contains(QLatin1String("\"SYN_STATE\":")),
                     qPrintable(QString::fromLatin1(c.name) + ": " + run.err));
            QCOMPARE(panel.Terminate(), 0);
            QVERIFY2(!fs::exists(fs::path(socket).parent_path()) ||
                         fs::path(socket).parent_path() == runtime_.path().toStdString(),
                     socket.c_str());  // a folder made for the run goes with it
        }
    }

    // Another user listening where telvis-ctl looks: refused with status 3, told nothing.
    void ctlRefusesAnImpostor() {
        if (::geteuid() != 0) QSKIP("needs root to be a second user");
        QTemporaryDir open_to_all;
        ::chmod(open_to_all.path().toLocal8Bit().constData(), 01777);
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), open_to_all.path());
        const fs::path folder = NewFolder();
        std::string why;
        const fs::path path =
            fs::path(open_to_all.path().toStdString()) / telvis::ControlSocketName(folder, &why);

        Impostor impostor(path);
        QVERIFY(impostor.listening());
        struct Case {
            const char* name;
            std::function<void()> make;
            const char* said;
        };
        const Case cases[] = {
            // Not even looked in: a runtime folder that others may write to.
            {"in XDG_RUNTIME_DIR open to all", [] {}, "no panel is running"},
            // A lock file naming its socket (a folder of the panel's own that went away).
            {"named by the lock file",
             [&] {
                 WriteAll(folder / telvis::kLockFile,
                          "1\ntelvis\n" + HostName() + "\nsocket " + path.string() + "\n");
             },
             "belongs to user nobody (uid 65534), not to you; to ask that user's panel: "
             "sudo -u nobody telvis-ctl"},
            {"in a socket file made to look ours",
             [&] {
                 QCOMPARE(::chown(path.c_str(), 0, 0), 0);
                 QCOMPARE(::chmod(path.c_str(), 0600), 0);
             },
             "runs as user nobody (uid 65534), not as you; to ask that user's panel: sudo -u "
             "nobody telvis-ctl"},
        };
        for (const Case& c : cases) {
            c.make();
            const Run run = RunCtl(folder, {"press", "SYN"}, env);
            QCOMPARE(run.exit, 3);
            QVERIFY2(run.err.contains(QLatin1String(c.said)),
                     qPrintable(QString::fromLatin1(c.name) + ": " + run.err));
        }
        QCOMPARE(impostor.Requests(), 0);
    }

    // TLS files: a named pipe in a certificate's or key's place is refused at once, a key
    // that does not belong to the certificate stops the start.
    void tlsFilesCheckedAtStart() {
        const fs::path dir = scratch_.path().toStdString();
        for (const char* name : {"a", "b"}) {
            QProcess openssl;
            openssl.start(
                QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                 "/CN=localhost", "-keyout",
                 QString::fromStdString((dir / (std::string("key-") + name)).string()), "-out",
                 QString::fromStdString((dir / (std::string("cert-") + name)).string())});
            if (!openssl.waitForFinished(kBoundMs) || openssl.exitCode() != 0)
                QSKIP("openssl cannot make a certificate here");
        }
        const fs::path pipe = dir / "pipe";
        ::mkfifo(pipe.c_str(), 0600);
        struct Case {
            std::string cert, key;
            const char* said;  // nullptr: it runs
        };
        const Case cases[] = {
            {"cert-a", "key-b", "does not match the certificate"},
            {"pipe", "key-a", "cannot read the certificate"},
            {"cert-a", "pipe", "cannot read the key"},
            {"cert-a", "key-a", nullptr},
        };
        for (const Case& c : cases) {
            const fs::path folder = NewFolder();
            Telvis panel(Headless(folder, {QStringLiteral("--tls-cert"),
                                           QString::fromStdString((dir / c.cert).string()),
                                           QStringLiteral("--tls-key"),
                                           QString::fromStdString((dir / c.key).string())}),
                         env_);
            QVERIFY(panel.WaitUpOrEnded());
            if (c.said) {
                QCOMPARE(panel.WaitExit(), 1);
                QVERIFY2(panel.Err().contains(QLatin1String(c.said)), qPrintable(panel.Err()));
            } else {
                QVERIFY2(panel.Running() && panel.Err().contains(QLatin1String("https://")),
                         qPrintable(panel.Err()));
                // Up as a whole (its signals taken) once it has said how it is reached.
                QTRY_VERIFY_WITH_TIMEOUT(telvis::ReadPanelRecord(folder / telvis::kLockFile)
                                             .value_or(telvis::PanelRecord{})
                                             .complete,
                                         kBoundMs);
                QCOMPARE(panel.Terminate(), 0);
            }
        }
    }
};

QTEST_MAIN(StartTest)
#include "start_test.moc"
