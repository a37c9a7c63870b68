// telvis-ctl as a test runs it against a panel: the event loop runs while it waits, so a panel in
// the test's own process answers meanwhile. The test's target defines TELVIS_CTL, its path.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <filesystem>
#include <utility>

namespace telvis::test {

constexpr int kCtlBoundMs = 20000;

struct CtlRun {
    int exit = -1;  // -1: still running when the bound was up
    QString out;
    QString err;
};

// Starts telvis-ctl on `folder` with `words`; Wait() lets the event loop run until it ends.
class Ctl {
public:
    Ctl(const std::filesystem::path& folder, const QStringList& words) {
        process_.start(
            QStringLiteral(TELVIS_CTL),
            QStringList{QStringLiteral("--data-dir"), QString::fromStdString(folder.string())} +
                words);
    }
    bool Done() const { return process_.state() == QProcess::NotRunning; }
    // Ends it at once, as a script stopped by Ctrl+C or killed.
    void Kill() {
        process_.kill();
        process_.waitForFinished(kCtlBoundMs);
    }
    CtlRun Wait() {
        QElapsedTimer clock;
        clock.start();
        while (!Done() && clock.elapsed() < kCtlBoundMs) QTest::qWait(5);
        return {Done() ? process_.exitCode() : -1,
                QString::fromUtf8(process_.readAllStandardOutput()),
                QString::fromUtf8(process_.readAllStandardError())};
    }

private:
    QProcess process_;
};

inline CtlRun RunCtl(const std::filesystem::path& folder, const QStringList& words) {
    return Ctl(folder, words).Wait();
}

}  // namespace telvis::test
