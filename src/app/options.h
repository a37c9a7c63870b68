// The options of the telvis program, the only things it reads from outside its data folder.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "link/port_map.h"

namespace telvis::app {

struct Options {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;
    QString error;     // for Error: what was wrong, for stderr
    QString data_dir;  // empty: the default folder
    // Where the folder stands among the arguments, for its bytes exactly as given: the index,
    // and whether it follows "--data-dir=" in the same argument. -1: not given.
    int data_dir_argument = -1;
    bool data_dir_inline = false;
    std::vector<PortAssignment> ports;
    std::string trace_file;  // the bytes as given; empty: no trace
    // The instrument's name (--name), shown wherever the panel is seen; empty: none.
    QString name;
    // The panel in the browser: --listen HOST:PORT (port 0: any free one), with no window at
    // all under --headless; the token from --token-file, TLS from --tls-cert and --tls-key.
    QString listen_host;  // empty: no web panel
    quint16 listen_port = 0;
    bool headless = false;
    QString token_file;
    QString tls_cert;
    QString tls_key;
    // OSC over UDP: --osc HOST:PORT, and the senders accepted (--osc-allow ADDRESS[/PREFIX],
    // checked here), without which only a loopback address may be bound.
    QString osc_host;  // empty: no OSC
    quint16 osc_port = 0;
    QStringList osc_allow;  // each ADDRESS/PREFIX, a lone address with its whole length
    // The Ember+ provider: --ember [ADDR:]PORT (a bare port on loopback), and the consumers
    // accepted (--ember-allow ADDRESS[/PREFIX]), as OSC's.
    QString ember_host;  // empty: no Ember+
    quint16 ember_port = 0;
    QStringList ember_allow;
};

// `arguments` includes the program name first, as QCoreApplication::arguments() gives it. When
// `argv` (the same arguments as the system gave them) is given, the values of --port and
// --trace are taken from it byte for byte, so that a name that is not UTF-8 stays that name.
Options ParseOptions(const QStringList& arguments, const char* const* argv = nullptr);

// The data folder: the bytes of --data-dir exactly as they were given in `argv` (which need not
// be UTF-8), else the default folder.
std::filesystem::path DataFolder(const Options& options, const char* const* argv);

// The longest name --name takes, in characters.
inline constexpr int kMaxNameLength = 64;

// The usage text printed by --help and after an error.
QString Usage();

// The folder of the record files when --data-dir is not given.
QString DefaultDataDir();

}  // namespace telvis::app
