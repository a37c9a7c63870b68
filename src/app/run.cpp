#include "app/run.h"

#include <limits.h>
#include <unistd.h>

#include <QCoreApplication>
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

#include "app/ember_setup.h"
#include "app/failure_report.h"
#include "app/listen.h"
#include "app/options.h"
#include "app/osc_setup.h"
#include "app/quit_signals.h"
#include "files/files.h"
#include "link/port_config.h"
#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "link/posix/trace_file.h"
#include "link/trace.h"
#include "run/folder_claim.h"
#include "run/program_core.h"
#include "storage/record_files.h"
#include "web/web_panel.h"

namespace telvis::app {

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

// A headless run needs no window: the program with windows hands it to the one without, beside
// it in the same folder, which runs it in less memory (it loads no library of Qt's widgets or
// GUI). Where that cannot be done, the run goes on here, without a window all the same.
void HandToHeadless(char* argv[]) {
#ifdef __linux__
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    const std::filesystem::path headless =
        std::filesystem::path(self).parent_path() / kHeadlessProgram;
    ::execv(headless.c_str(), argv);
#else
    (void)argv;
#endif
}

}  // namespace

int Run(int argc, char* argv[], const Windowing* windowing) {
    // The options are read before the windowing system is touched, so --help, --version and a
    // wrong option work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // The program without windows runs headless, asked or not.
    if (!windowing && !arguments.contains(QStringLiteral("--headless")))
        arguments << QStringLiteral("--headless");
    const Options options = ParseOptions(arguments, argv);
    switch (options.outcome) {
        case Options::Outcome::Help: {
            std::fputs(qPrintable(Usage()), stdout);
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
    if (options.headless && windowing) HandToHeadless(argv);

    // The folder's bytes as given: a name that is not UTF-8 names that folder and no other.
    const std::filesystem::path data_dir = DataFolder(options, argv);

    // The web panel refuses a malformed or foreign WebSocket upgrade on purpose; Qt's HTTP
    // server then warns of a WebSocket "not handled", once for each: noise on stderr, which
    // carries the program's own lines alone (QT_LOGGING_RULES can still ask for it).
    const QString quiet = QStringLiteral("qt.httpserver.warning=false");
    QLoggingCategory::setFilterRules(quiet);
    // A reader of the trace (or of a terminal server's connection) that goes away makes a
    // write fail with EPIPE, which ends that use alone, never the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The trace is opened before anything is sent, so that a wrong path stops the start.
    std::optional<TraceFile> trace_file;
    try {
        if (!options.trace_file.empty()) trace_file.emplace(options.trace_file, SayOnStderr);
    } catch (const std::runtime_error& e) {
        SayOnStderr(e.what());
        return 2;
    }

    // The ports file first, --port on top of it for this run. A damaged line is reported here
    // once and left out.
    PortMap ports;
    PortSetup setup(ports, DefaultPortConfigPath());
    const std::vector<std::string> port_problems = setup.Load();
    for (const std::string& problem : port_problems) {
        std::fprintf(stderr, "telvis: %s (line ignored)\n", problem.c_str());
    }
    for (const PortAssignment& p : options.ports) setup.Override(p);

    // The web panel's address and token, and OSC's address and senders, are settled before
    // anything starts: a token file that is not private stops the start, as a wrong option does.
    std::optional<web::ListenSetup> listen;
    std::optional<OscSetup> osc_setup;
    std::optional<EmberSetup> ember_setup;
    try {
        if (!options.listen_host.isEmpty()) listen = SetupFrom(options);
        if (!options.osc_host.isEmpty()) osc_setup = OscSetupFrom(options);
        if (!options.ember_host.isEmpty()) ember_setup = EmberSetupFrom(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvis: %s\n", e.what());
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) {
        std::fprintf(stderr, "telvis: cannot make the data folder %s: %s\n", data_dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    // Records are kept only in a folder of the user's own that nobody else may write to.
    if (const std::string foreign = files::ForeignFolder(data_dir); !foreign.empty()) {
        std::fprintf(stderr,
                     "telvis: %s: the panel keeps its records only in a folder of its own user's "
                     "that nobody else may write to; give one with --data-dir\n",
                     foreign.c_str());
        return 1;
    }

    // Headless, no widget is ever made: a core application serves the queue, the control
    // socket and the web panel, and no display or platform of Qt's is needed.
    std::unique_ptr<QCoreApplication> app;

    // One panel per folder, settled before the display is needed: a second start raises the
    // first and ends, sending nothing; where it cannot, it says why, in a box only where one
    // can be seen and answered.
    ui::FolderClaim claim(data_dir);
    if (!claim.Take()) {
        std::function<void(const QString&)> box;
        if (!options.headless) {
            box = [&](const QString& text) {
                // The reason is on stderr already: without a display, that is all.
                app = windowing->OpenDisplay(qt_argument_count, argv, nullptr, true);
                windowing->ShowFolderInUse(text);
            };
        }
        return claim.SecondStart(box);
    }

    if (options.headless) {
        app = std::make_unique<QCoreApplication>(qt_argument_count, argv);
        // Without TLS, no plugin of Qt's is needed; left unfound, Qt's HTTP server does not
        // load its TLS backend and OpenSSL when it is made (4.5 MB resident). Qt's network
        // library then says each time it looks that it found no TLS backend: noise too.
        if (!listen || listen->tls_cert.isEmpty()) {
            QCoreApplication::setLibraryPaths({});
            QLoggingCategory::setFilterRules(quiet +
                                             QStringLiteral("\nqt.network.ssl.warning=false"));
        }
    } else {
        app = windowing->OpenDisplay(qt_argument_count, argv, [&claim] { claim.Release(); });
    }
    QCoreApplication::setApplicationName(QStringLiteral("telvis"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TELVIS_VERSION));

    const auto session = std::make_shared<NetSession>();
    PosixPortControl device_port(ports, session);
    PosixRawDevice device_raw(ports, session);
    std::optional<Trace> trace;
    std::optional<TracingPortControl> traced_port;
    std::optional<TracingRawDevice> traced_raw;
    PortControl* port = &device_port;
    RawDevice* raw = &device_raw;
    if (trace_file) {
        trace.emplace([&trace_file](std::string_view line) { trace_file->Write(line); });
        port = &traced_port.emplace(device_port, *trace);
        raw = &traced_raw.emplace(device_raw, *trace);
    }

    // Headless, a failure report goes to stderr (and to every page), details and all: there is
    // nobody to answer a box, and one waiting for its answer would hold the line for ever.
    ui::ShownSide::Presenter presenter;
    if (options.headless) {
        presenter = [ports_file = setup.file()](const QString& title, const QString& text,
                                                const QString& detail) {
            const QString block = HeadlessReport(title, text, detail, ports_file);
            std::fputs(block.toLocal8Bit().constData(), stderr);
            std::fflush(stderr);
        };
    }

    std::unique_ptr<ui::ProgramCore> made;
    if (options.headless) {
        made = std::make_unique<ui::ProgramCore>(*port, *raw, data_dir, InstalledHelp(),
                                                 std::make_unique<ui::ShownSide>(presenter));
        made->UsePorts(setup);
    } else {
        made = windowing->MakeProgram(*port, *raw, data_dir, InstalledHelp(), setup);
    }
    ui::ProgramCore& program = *made;
    // The instrument's name lives in the queue's view, where every viewer (the window, the
    // pages, state, the lock record, telvis-ctl list) reads it.
    program.queue().SetName(options.name.toStdString());
    std::unique_ptr<web::WebPanel> web;
    std::string web_address;             // for a second start: where the page is, without the token
    std::vector<std::string> page_urls;  // with the token, for telvis-ctl url
    if (listen) {
        try {
            web = std::make_unique<web::WebPanel>(
                program.queue(), program.side(), [&program] { return program.HelpPath(); },
                *listen);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "telvis: %s\n", e.what());
            return 1;
        }
        web->ServeMetrics({TELVIS_VERSION, !options.headless});
        std::fputs(qPrintable(StartLines(*listen, web->server(), options.listen_host)), stderr);
        for (const QString& each : BrowserHosts(listen->address, options.listen_host)) {
            const QString shown =
                each.contains(QLatin1Char(':')) ? QLatin1Char('[') + each + ']' : each;
            page_urls.push_back(web->server().PageUrl(shown).toStdString());
        }
        std::fflush(stderr);
        // On a wildcard address, the first that a browser can open (loopback).
        const QString host = BrowserHosts(listen->address, options.listen_host).front();
        web_address =
            QStringLiteral("%1://%2:%3/")
                .arg(web->server().Secure() ? QStringLiteral("https") : QStringLiteral("http"),
                     host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + ']' : host)
                .arg(web->server().Port())
                .toStdString();
    }
    std::optional<osc::OscServer> osc;
    if (osc_setup) {
        QString why;
        osc.emplace(program.queue(), SayOnStderr);
        if (!osc->Listen(osc_setup->address, osc_setup->port, osc_setup->senders, &why)) {
            std::fprintf(stderr, "telvis: cannot take OSC at %s:%u: %s\n",
                         qPrintable(options.osc_host), unsigned{osc_setup->port}, qPrintable(why));
            return 1;
        }
        std::fputs(qPrintable(OscStartLines(options, osc->Port())), stderr);
        std::fflush(stderr);
    }
    std::optional<ember::EmberServer> ember;
    if (ember_setup) {
        QString why;
        ember.emplace(program.queue(), ember::PanelTree(options.name.toStdString(), TELVIS_VERSION),
                      SayOnStderr);
        if (!ember->Listen(ember_setup->address, ember_setup->port, ember_setup->peers, &why)) {
            std::fprintf(stderr, "telvis: cannot be an Ember+ provider at %s:%u: %s\n",
                         qPrintable(options.ember_host), unsigned{ember_setup->port},
                         qPrintable(why));
            return 1;
        }
        std::fputs(qPrintable(EmberStartLines(options, ember->Port())), stderr);
        std::fflush(stderr);
    }
    QuitSignals quit_signals([&program] { return program.CloseAll(); },
                             [&program] { return program.DismissBox(); });
    // Before the start-up: a second start is raised at once.
    claim.Listen(program.queue(), web_address, options.headless, page_urls);
    program.Start();
    // A desktop launch shows no stderr: the damaged lines are shown once in the window too.
    program.ShowPortsFileProblems(port_problems);
    return QCoreApplication::exec();
}

}  // namespace telvis::app
