// telvis: the remote front panel. main() reads the options and wires the parts together.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/failure_report.h"
#include "app/listen.h"
#include "app/options.h"
#include "app/osc_setup.h"
#include "app/quit_signals.h"
#include "link/port_config.h"
#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "link/posix/trace_file.h"
#include "link/trace.h"
#include "ui/folder_claim.h"
#include "ui/program.h"
#include "ui/serial_devices_dialog.h"
#include "web/web_panel.h"

namespace {

// The help text installed with the program, found from where the program is, so that an
// installed tree can be moved; the build tree is laid out the same way.
std::filesystem::path InstalledHelp() {
    QDir dir(QCoreApplication::applicationDirPath());
    return std::filesystem::path(
        dir.absoluteFilePath(QStringLiteral(TELVIS_RELATIVE_HELP)).toStdString());
}

void SayOnStderr(const std::string& text) {
    std::fprintf(stderr, "telvis: %s\n", text.c_str());
}

// Every argument but the program's name is one of the program's own options or a value of one
// (anything else was refused), and none of them is Qt's to act on: a data folder named
// "-reverse" must not mirror the panel. So Qt sees the name alone.
int qt_argument_count = 1;

// Qt ends the program with an abort (status 134) when its platform cannot start: no display.
// While the application is made, Qt's messages are held here; a fatal one becomes one line of
// the program's own (unless a message was already given) and exit status 1, the others are
// passed on once the application stands.
struct HeldMessage {
    QtMsgType type;
    const char* category;
    QString text;
};
std::vector<HeldMessage> held_messages;
bool display_failure_said = false;
std::function<void()> before_display_exit;  // lets the data folder go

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

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        if (!display_failure_said) std::fputs(NoDisplayLine().c_str(), stderr);
        std::fflush(stderr);
        if (before_display_exit) before_display_exit();
        ::_exit(1);
    }
    held_messages.push_back({type, context.category, text});
}

// Makes the application on the display; without one, ends the program with status 1.
void OpenDisplay(std::unique_ptr<QCoreApplication>& app, char* argv[]) {
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    app = std::make_unique<QApplication>(qt_argument_count, argv);
    qInstallMessageHandler(previous);
    for (const HeldMessage& m : held_messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category);
        if (previous) {
            previous(m.type, context, m.text);
        } else {
            qt_message_output(m.type, context, m.text);
        }
    }
    held_messages.clear();
}

// A box on a platform nobody sees (offscreen) would wait for ever.
bool SeenScreen() {
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

}  // namespace

int main(int argc, char* argv[]) {
    // The options are read before the windowing system is touched, so --help, --version and a
    // wrong option work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    using telvis::app::Options;
    const Options options = telvis::app::ParseOptions(arguments, argv);
    switch (options.outcome) {
        case Options::Outcome::Help: {
            std::fputs(qPrintable(telvis::app::Usage()), stdout);
            // Where HELP finds its text, so that a user (and the package check) can see that an
            // installed tree is whole. Needs no display, only the program's own folder.
            QCoreApplication core(qt_argument_count, argv);
            const std::filesystem::path help = InstalledHelp();
            std::error_code error;
            std::printf("\nhelp text: %s%s\n", help.lexically_normal().c_str(),
                        std::filesystem::is_regular_file(help, error) ? "" : " (missing)");
            return 0;
        }
        case Options::Outcome::Version:
            std::printf("telvis %s\n", TELVIS_VERSION);
            return 0;
        case Options::Outcome::Error:
            std::fprintf(stderr, "telvis: %s\n%s", qPrintable(options.error),
                         "Try 'telvis --help' for the options.\n");
            return 2;
        case Options::Outcome::Run:
            break;
    }

    // The folder's bytes as given: a name that is not UTF-8 names that folder and no other.
    const std::filesystem::path data_dir = telvis::app::DataFolder(options, argv);

    // The web panel refuses a malformed or foreign WebSocket upgrade on purpose; Qt's HTTP
    // server then warns of a WebSocket "not handled", once for each: noise on stderr, which
    // carries the program's own lines alone (QT_LOGGING_RULES can still ask for it).
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    // A reader of the trace (or of a terminal server's connection) that goes away makes a
    // write fail with EPIPE, which ends that use alone, never the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The trace is opened before anything is sent, so that a wrong path stops the start.
    std::optional<telvis::TraceFile> trace_file;
    try {
        if (!options.trace_file.empty()) trace_file.emplace(options.trace_file, SayOnStderr);
    } catch (const std::runtime_error& e) {
        SayOnStderr(e.what());
        return 2;
    }

    // The ports file first, --port on top of it for this run. A damaged line is reported here
    // once and left out.
    telvis::PortMap ports;
    telvis::PortSetup setup(ports, telvis::DefaultPortConfigPath());
    const std::vector<std::string> port_problems = setup.Load();
    for (const std::string& problem : port_problems) {
        std::fprintf(stderr, "telvis: %s (line ignored)\n", problem.c_str());
    }
    for (const telvis::PortAssignment& p : options.ports) setup.Override(p);

    // The web panel's address and token are settled before anything starts: a token file that
    // is not private stops the start, as a wrong option does.
    std::optional<telvis::web::ListenSetup> listen;
    if (!options.listen_host.isEmpty()) {
        try {
            listen = telvis::app::SetupFrom(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "telvis: %s\n", e.what());
            return 2;
        }
    }
    std::optional<telvis::app::OscSetup> osc_setup;
    if (!options.osc_host.isEmpty()) {
        try {
            osc_setup = telvis::app::OscSetupFrom(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "telvis: %s\n", e.what());
            return 2;
        }
    }
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) {
        std::fprintf(stderr, "telvis: cannot make the data folder %s: %s\n", data_dir.c_str(),
                     error.message().c_str());
        return 1;
    }

    // Headless, no widget is ever made: a core application serves the queue, the control
    // socket and the web panel, and no display or platform of Qt's is needed.
    std::unique_ptr<QCoreApplication> app;

    // One panel per folder, settled before the display is needed: a second start raises the
    // first and ends, sending nothing; where it cannot, it says why, in a box only where one
    // can be seen and answered.
    telvis::ui::FolderClaim claim(data_dir);
    if (!claim.Take()) {
        return claim.SecondStart([&] {
            if (options.headless) return false;
            display_failure_said = true;  // the reason is on stderr already
            OpenDisplay(app, argv);
            return SeenScreen();
        });
    }

    if (options.headless) {
        app = std::make_unique<QCoreApplication>(qt_argument_count, argv);
    } else {
        before_display_exit = [&claim] { claim.Release(); };
        OpenDisplay(app, argv);
        before_display_exit = nullptr;
    }
    QCoreApplication::setApplicationName(QStringLiteral("telvis"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TELVIS_VERSION));

    const auto session = std::make_shared<telvis::NetSession>();
    telvis::PosixPortControl device_port(ports, session);
    telvis::PosixRawDevice device_raw(ports, session);
    std::optional<telvis::Trace> trace;
    std::optional<telvis::TracingPortControl> traced_port;
    std::optional<telvis::TracingRawDevice> traced_raw;
    telvis::PortControl* port = &device_port;
    telvis::RawDevice* raw = &device_raw;
    if (trace_file) {
        trace.emplace([&trace_file](std::string_view line) { trace_file->Write(line); });
        port = &traced_port.emplace(device_port, *trace);
        raw = &traced_raw.emplace(device_raw, *trace);
    }

    // Headless, a failure report goes to stderr (and to every page), details and all: there is
    // nobody to answer a box, and one waiting for its answer would hold the line for ever.
    telvis::ui::ShownSide::Presenter presenter;
    if (options.headless) {
        presenter = [ports_file = setup.file()](const QString& title, const QString& text,
                                                const QString& detail) {
            const QString block = telvis::app::HeadlessReport(title, text, detail, ports_file);
            std::fputs(block.toLocal8Bit().constData(), stderr);
            std::fflush(stderr);
        };
    }

    using Mode = telvis::ui::Program::Mode;
    telvis::ui::Program program(*port, *raw, data_dir, InstalledHelp(), presenter, {},
                                options.headless ? Mode::Headless : Mode::Windowed);
    program.UsePorts(setup);
    std::unique_ptr<telvis::web::WebPanel> web;
    std::string web_address;  // for a second start: where the page is, without the token
    if (listen) {
        try {
            web = std::make_unique<telvis::web::WebPanel>(
                program.queue(), program.side(), [&program] { return program.HelpPath(); },
                *listen);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "telvis: %s\n", e.what());
            return 1;
        }
        std::fputs(qPrintable(telvis::app::StartLines(*listen, web->server(), options.listen_host)),
                   stderr);
        std::fflush(stderr);
        // On a wildcard address, the first that a browser can open (loopback).
        const QString host =
            telvis::app::BrowserHosts(listen->address, options.listen_host).front();
        web_address =
            QStringLiteral("%1://%2:%3/")
                .arg(web->server().Secure() ? QStringLiteral("https") : QStringLiteral("http"),
                     host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + ']' : host)
                .arg(web->server().Port())
                .toStdString();
    }
    std::optional<telvis::osc::OscServer> osc;
    if (osc_setup) {
        QString why;
        osc.emplace(program.queue(), SayOnStderr);
        if (!osc->Listen(osc_setup->address, osc_setup->port, osc_setup->senders, &why)) {
            std::fprintf(stderr, "telvis: cannot take OSC at %s:%u: %s\n",
                         qPrintable(options.osc_host), unsigned{osc_setup->port}, qPrintable(why));
            return 1;
        }
        std::fputs(qPrintable(telvis::app::OscStartLines(options, osc->Port())), stderr);
        std::fflush(stderr);
    }
    telvis::app::QuitSignals quit_signals([&program] { return program.CloseAll(); });
    // Before the start-up: a second start is raised at once.
    claim.Listen(program.queue(), web_address, options.headless);
    program.Start();
    // A desktop launch shows no stderr: the damaged lines are shown once in the window too.
    if (program.Windowed()) telvis::ui::ShowPortsFileProblems(&program.form(), port_problems);
    return QCoreApplication::exec();
}
