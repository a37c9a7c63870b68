/*
 * Gives the program its Qt Widgets windowing: opening the display, the folder-in-use box and the
 * program with windows. While QApplication is made, a temporary message handler keeps Qt's
 * messages in file-level state. A fatal one prints one line naming the likely cause, runs the
 * caller's before-exit callback and ends with status 1 instead of an abort. The rest are replayed
 * to the earlier handler once the application exists. QtWindowing hands out one shared instance.
 */
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/windowing.h"
#include "face/panel_layout.h"
#include "ui/program.h"

namespace telvis::app {

namespace {

// Qt ends the program with an abort (status 134) when its platform cannot start: no display.
// While the application is made, Qt's messages are held here; a fatal one becomes one line of
// the program's own (unless told to be quiet) and exit status 1, the others are passed on once
// the application stands.
struct HeldMessage {
    QtMsgType type;
    const char* category;
    QString text;
};
std::vector<HeldMessage> held_messages;
bool quiet_failure = false;
std::function<void()> before_display_exit;

// The cause is chosen in order: an explicit QT_QPA_PLATFORM first, then a DISPLAY or
// WAYLAND_DISPLAY that is set but failed (DISPLAY named when both are set), else neither is set.
std::string NoDisplayLine() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string what;
    if (platform && *platform) {
        what = std::string("cannot start Qt's platform ") + platform;
    } else if ((x11 && *x11) || (wayland && *wayland)) {
        what = std::string("cannot open the display ") + (x11 && *x11 ? x11 : wayland);
    } else {
        what = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    }
    return "telvis: " + what +
           ": run with --headless --listen HOST:PORT to serve the panel to web browsers only "
           "(QT_QPA_PLATFORM chooses another of Qt's platforms)\n";
}

// _exit skips atexit handlers and static destructors, so anything that must happen before the end
// (in Run, releasing the folder claim) goes through before_display_exit.
void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        if (!quiet_failure) std::fputs(NoDisplayLine().c_str(), stderr);
        std::fflush(stderr);
        if (before_display_exit) before_display_exit();
        ::_exit(1);
    }
    held_messages.push_back({type, context.category, text});
}

class QtWidgetsWindowing : public Windowing {
public:
    std::unique_ptr<QCoreApplication> OpenDisplay(int& argc, char* argv[],
                                                  const std::function<void()>& before_exit,
                                                  bool quiet) const override {
        quiet_failure = quiet;
        before_display_exit = before_exit;
        const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
        auto app = std::make_unique<QApplication>(argc, argv);
        // Restored right after construction, so only the constructor's messages are held.
        qInstallMessageHandler(previous);
        before_display_exit = nullptr;
        for (const HeldMessage& m : held_messages) {
            // The replayed context keeps the category alone; file, line and function are not
            // carried over.
            const QMessageLogContext context(nullptr, 0, nullptr, m.category);
            if (previous) {
                previous(m.type, context, m.text);
            } else {
                // With no earlier handler installed, qt_message_output gives Qt's default output.
                qt_message_output(m.type, context, m.text);
            }
        }
        held_messages.clear();
        return app;
    }

    void ShowFolderInUse(const QString& text) const override {
        // A box on a platform nobody sees (offscreen) would wait for ever.
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
        QMessageBox box(QMessageBox::Critical, QString::fromLatin1(face::kFolderInUseTitle), text,
                        QMessageBox::Ok);
        // Plain text, so the message is shown as written and never read as rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    std::unique_ptr<ui::ProgramCore> MakeProgram(PortControl& port, RawDevice& raw,
                                                 const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& installed_help,
                                                 PortSetup& setup) const override {
        auto program = std::make_unique<ui::Program>(port, raw, data_dir, installed_help);
        // Ports are applied before the program is returned, as Run does for the headless core.
        program->UsePorts(setup);
        return program;
    }
};

}  // namespace

const Windowing& QtWindowing() {
    static const QtWidgetsWindowing windowing;
    return windowing;
}

}  // namespace telvis::app
