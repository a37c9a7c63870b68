/*
 * Builds the test rig and tears it down. The constructor writes an example settings record and a
 * 60-line help file into the temporary folder. It maps COM1 to the pseudo-terminal, whose master
 * end feeds a paced far end, then starts the program and a loopback web panel with a fresh token.
 * Tests drive browser.py through Send and Answer (or Do) and watch the far end's bytes with
 * WaitBytes and WaitQuiet, all of which run Qt events while they wait.
 */
#include "web_rig.h"

#include <QFile>

#include "storage/record_files.h"
#include "support/fakes.h"  // ExampleState()
#include "web/access_token.h"

namespace telvis::test {

WebRig::WebRig() {
    {
        // The inner scope ends the RecordFiles object's life before the program is made over the
        // same folder.
        RecordFiles files(dir_.path().toStdString());
        files.WriteRecord(kSettingsFile, ExampleState());
    }
    {
        // A help file long enough to scroll its sheet on a phone.
        QFile help(dir_.filePath(QLatin1String(kHelpFile)));
        if (help.open(QIODevice::WriteOnly)) {
            for (int line = 1; line <= 60; ++line)
                help.write("HELP LINE " + QByteArray::number(line) + "\r\n");
        }
    }
    far_ = std::make_unique<PacedFarEnd>(pty_.master());
    map_.SetDevice(1, pty_.slave_path());
    // COM2 to COM4 name a path the rig never creates in its fresh folder.
    for (int n = 2; n <= 4; ++n) map_.SetDevice(n, dir_.filePath("absent-com").toStdString());
    program_ = std::make_unique<ui::Program>(
        timed_, raw_, dir_.path().toStdString(), std::filesystem::path{},
        [this](const QString& title, const QString& text, const QString&) {
            // Only the title and text of each report are kept; the third argument is dropped.
            messages.emplace_back(title, text);
        },
        [] {});
    program_->queue().SetDeviceOf([this](int port) { return map_.Device(port); });
    program_->queue().SetChosen([this](int port) { return map_.Chosen(port); });
    web::ListenSetup setup;
    setup.address = QHostAddress::LocalHost;
    setup.token = web::NewToken();
    web_ = std::make_unique<web::WebPanel>(
        program_->queue(), program_->side(), [this] { return program_->HelpPath(); }, setup);
    program_->Start();
}

WebRig::~WebRig() {
    // A running browser is told to quit and waited on, up to the default 20 s, before the panel
    // and program go.
    if (browser_.state() != QProcess::NotRunning) {
        browser_.write("quit\n");
        browser_.closeWriteChannel();
        RunUntil([this] { return browser_.state() == QProcess::NotRunning; });
    }
    web_.reset();
    program_.reset();
}

QString WebRig::Url() const {
    return web_->server().PageUrl(QStringLiteral("127.0.0.1"));
}

QString WebRig::Do(const QString& command) {
    Send(command);
    return Answer();
}

void WebRig::Send(const QString& command) {
    if (browser_.state() == QProcess::NotRunning) {
        browser_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        browser_.start(QStringLiteral(TELVIS_PYTHON3), {QStringLiteral(TELVIS_BROWSER_PY)});
    }
    browser_.write(command.toUtf8() + '\n');
}

QString WebRig::Answer() {
    // A browser's start takes seconds on a loaded machine; a command, well under one.
    RunUntil([this] { return browser_.canReadLine(); }, std::chrono::seconds(90));
    // A timed-out wait yields an error string, so a test expecting "ok" fails with a reason.
    if (!browser_.canReadLine()) return QStringLiteral("error: no answer from the browser");
    return QString::fromUtf8(browser_.readLine()).trimmed();
}

void WebRig::When(std::function<bool()> condition, std::function<void()> then) {
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    t->setInterval(2);
    // The timer stops itself once the condition holds, so `then` runs once; whens_ keeps it alive
    // for the rig's life.
    QObject::connect(t, &QTimer::timeout, t, [t, condition, then] {
        if (!condition()) return;
        t->stop();
        then();
    });
    t->start();
    whens_.push_back(std::move(timer));
}

std::vector<PacedFarEnd::Byte> WebRig::WaitBytes(size_t count, std::chrono::milliseconds bound) {
    // Returns every byte even when the bound ran out short of `count`, so callers check the size.
    RunUntil([&] { return far_->Bytes().size() >= count; }, bound);
    return far_->Bytes();
}

std::vector<PacedFarEnd::Byte> WebRig::WaitQuiet(std::chrono::milliseconds quiet) {
    size_t seen = far_->Bytes().size();
    auto last_change = std::chrono::steady_clock::now();
    RunUntil(
        [&] {
            const size_t now = far_->Bytes().size();
            // Any new byte restarts the quiet span; at 960 bytes a second, a 100 ms quiet ends
            // about 100 ms after the last byte, and the whole wait is capped at 20 s.
            if (now != seen) {
                seen = now;
                last_change = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - last_change >= quiet;
        },
        std::chrono::seconds(20));
    return far_->Bytes();
}

}  // namespace telvis::test
