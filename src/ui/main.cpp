// telvis: the remote front panel. main() reads the options and wires the parts together.
#include <QApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>
#include <filesystem>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "ui/options.h"
#include "ui/program.h"
#include "ui/quit_signals.h"

namespace {

// The help text installed with the program, found from where the program is, so that an
// installed tree can be moved; the build tree is laid out the same way.
std::filesystem::path InstalledHelp() {
    QDir dir(QCoreApplication::applicationDirPath());
    return std::filesystem::path(
        dir.absoluteFilePath(QStringLiteral(TELVIS_RELATIVE_HELP)).toStdString());
}

}  // namespace

int main(int argc, char* argv[]) {
    // The options are read before the windowing system is touched, so --help, --version and a
    // wrong option work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    using telvis::ui::Options;
    const Options options = telvis::ui::ParseOptions(arguments);
    switch (options.outcome) {
        case Options::Outcome::Help:
            std::fputs(qPrintable(telvis::ui::Usage()), stdout);
            return 0;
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
    const std::filesystem::path data_dir = telvis::ui::DataFolder(options, argv);

    QApplication app(argc, argv);  // after the folder is taken from argv, which Qt may change
    QApplication::setApplicationName(QStringLiteral("telvis"));
    QApplication::setApplicationVersion(QStringLiteral(TELVIS_VERSION));

    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) {
        std::fprintf(stderr, "telvis: cannot make the data folder %s: %s\n", data_dir.c_str(),
                     error.message().c_str());
        return 1;
    }

    telvis::PortMap ports;
    for (const telvis::PortAssignment& p : options.ports) ports.SetDevice(p.port, p.device);
    telvis::PosixPortControl port(ports);
    telvis::PosixRawDevice raw(ports);

    telvis::ui::Program program(port, raw, data_dir, InstalledHelp());
    telvis::ui::QuitSignals quit_signals([&program] { return program.form().CloseAll(); });
    program.Start();
    return app.exec();
}
