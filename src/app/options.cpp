/*
 * Parses the command line into an Options value, and supplies the usage text and the data folder.
 * ParseOptions walks the arguments once, taking both "--name VALUE" and "--name=VALUE". At the
 * first bad option it returns an Options whose outcome is Error, with the message in error; user
 * text in the message passes through Shown. After the loop it checks options that depend on one
 * another. Values naming files or devices are read from argv's raw bytes when argv is given, and
 * DataFolder later re-reads --data-dir by the index ParseOptions recorded.
 */
#include "app/options.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "link/port_config.h"

namespace telvis::app {

namespace {

// Only outcome and error are set; every other field keeps its default, so a caller must check
// outcome before using the rest.
Options Failed(const QString& message) {
    Options options;
    options.outcome = Options::Outcome::Error;
    options.error = message;
    return options;
}

// The value of the option at `index` as the system gave it: the whole argument, or what
// follows the first "=" of "--name=VALUE" (the name is ASCII, so that "=" is the first one).
std::string ValueBytes(const char* const* argv, int index, bool inline_value) {
    std::string bytes = argv[index];
    // For "--trace=a=b" the first "=" is found, so the value is "a=b". Without inline_value, the
    // argument at index is already the separate value, and it is kept whole.
    if (inline_value) bytes.erase(0, bytes.find('=') + 1);
    return bytes;
}

// A value as a refusal shows it: each control or format character as \xNN (\uNNNN past
// U+00FF), so that a terminal's escape sequence in it reaches neither the terminal nor the
// journal, and an invisible character is seen.
QString Shown(const QString& value) {
    QString shown;
    // Categories are tested per code point rather than per UTF-16 unit, so a format character
    // beyond the BMP is caught and escaped as one value.
    for (const char32_t c : value.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            shown += c <= 0xFF ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'))
                               : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        } else {
            shown += QString::fromUcs4(&c, 1);
        }
    }
    return shown;
}

}  // namespace

Options ParseOptions(const QStringList& arguments, const char* const* argv) {
    Options options;
    // Index 0 is the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        QString name = arg;
        QString value;
        bool has_value = false;
        // Only arguments starting with "--" are split at the first '='. "-h=x" stays whole and
        // falls through to "unknown option"; "--port=2=/dev/x" gives the value "2=/dev/x".
        if (arg.startsWith(QStringLiteral("--")) && arg.contains(QLatin1Char('='))) {
            name = arg.section(QLatin1Char('='), 0, 0);
            value = arg.section(QLatin1Char('='), 1);
            has_value = true;
        }
        // An inline value is kept as it is. Otherwise the next argument is consumed and i
        // advances, so the loop does not see it again. The next argument is taken even when it
        // starts with '-', so "--trace --name" uses "--name" as the file. The result is false only
        // when no argument is left.
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= arguments.size()) return false;
            value = arguments[++i];
            return true;
        };
        // The value as the system gave it, or as UTF-8 when the bytes are not at hand.
        auto bytes = [&]() -> std::string {
            // After take_value, i points at the argument holding the value: the option itself for
            // an inline value, or the following argument otherwise. ValueBytes therefore reads the
            // right bytes in both forms.
            return argv != nullptr ? ValueBytes(argv, static_cast<int>(i), has_value)
                                   : value.toStdString();
        };
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            if (has_value) return Failed(QStringLiteral("option --help takes no value"));
            // Help and Version only set the outcome and parsing goes on, so a later bad option
            // still fails; the last of them given wins.
            options.outcome = Options::Outcome::Help;
        } else if (name == QLatin1String("--version")) {
            if (has_value) return Failed(QStringLiteral("option --version takes no value"));
            options.outcome = Options::Outcome::Version;
        } else if (name == QLatin1String("--data-dir")) {
            if (!take_value() || value.isEmpty()) {
                return Failed(QStringLiteral("option --data-dir needs a folder"));
            }
            options.data_dir = value;
            // The index and form are stored so that DataFolder can re-read the original bytes,
            // which may not be valid UTF-8; data_dir holds the decoded text.
            options.data_dir_argument = static_cast<int>(i);
            options.data_dir_inline = has_value;
        } else if (name == QLatin1String("--port")) {
            if (!take_value()) return Failed(QStringLiteral("option --port needs N=DEVICE"));
            try {
                // The raw bytes are passed, so a device path that is not UTF-8 reaches
                // ParsePortAssignment unchanged. Its std::invalid_argument message becomes the
                // error. Repeated --port options accumulate in order.
                options.ports.push_back(ParsePortAssignment(bytes()));
            } catch (const std::invalid_argument& e) {
                return Failed(QString::fromLocal8Bit(e.what()));
            }
        } else if (name == QLatin1String("--trace")) {
            if (!take_value() || value.isEmpty()) {
                return Failed(QStringLiteral("option --trace needs a file"));
            }
            // The trace file is kept as bytes for the same reason as --port's device.
            options.trace_file = bytes();
        } else if (name == QLatin1String("--name")) {
            // Shown in titles, lines of the lock file and JSON: one line of visible text.
            take_value();
            // A missing value leaves value empty, which the length check refuses. The visibility
            // test runs on the untrimmed value, so a tab or newline even at either end is refused,
            // not trimmed away.
            const bool visible = std::none_of(value.begin(), value.end(), [](QChar c) {
                return c.category() == QChar::Other_Control ||
                       c.category() == QChar::Other_Format || c == QChar::LineSeparator ||
                       c == QChar::ParagraphSeparator;
            });
            // Characters are code points: one beyond the BMP (an emoji) is one, not two.
            const QList<uint> characters = value.trimmed().toUcs4();
            // Length is counted after trimming, so "  ab  " counts as 2 characters, and a name of
            // only spaces counts as empty.
            if (characters.isEmpty() || characters.size() > kMaxNameLength || !visible) {
                const QList<uint> given = value.toUcs4();
                // The refusal echoes at most kMaxNameLength code points of the untrimmed input, so
                // an overlong name is not echoed in full.
                const QString start =
                    QString::fromUcs4(reinterpret_cast<const char32_t*>(given.constData()),
                                      std::min<qsizetype>(given.size(), kMaxNameLength));
                return Failed(QStringLiteral("option --name needs a name of 1 to %1 characters "
                                             "on one line, not '%2'")
                                  .arg(kMaxNameLength)
                                  .arg(Shown(start)));
            }
            options.name = value.trimmed();
        } else if (name == QLatin1String("--listen")) {
            // The scheme prefix makes QUrl parse HOST:PORT as an authority: "[::1]:8080" gives
            // host "::1" without brackets and port 8080. A missing port gives -1 and is refused. A
            // path ("h:80/x"), user info ("u@h:80") or query is refused, and so is a missing
            // value, which leaves value empty.
            const QUrl url(QStringLiteral("http://") + (take_value() ? value : QString()));
            if (value.isEmpty() || !url.isValid() || url.host().isEmpty() || url.port() < 0 ||
                !url.path().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()) {
                return Failed(QStringLiteral("option --listen needs HOST:PORT (PORT 0 to 65535, "
                                             "an IPv6 address in brackets), not '%1'")
                                  .arg(Shown(value)));
            }
            options.listen_host = url.host();
            options.listen_port = static_cast<quint16>(url.port());
        } else if (name == QLatin1String("--osc")) {
            // Same HOST:PORT rules as --listen, parsed under a different scheme.
            const QUrl url(QStringLiteral("osc://") + (take_value() ? value : QString()));
            if (value.isEmpty() || !url.isValid() || url.host().isEmpty() || url.port() < 0 ||
                !url.path().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()) {
                return Failed(QStringLiteral("option --osc needs HOST:PORT (PORT 0 to 65535, an "
                                             "IPv6 address in brackets), not '%1'")
                                  .arg(Shown(value)));
            }
            options.osc_host = url.host();
            options.osc_port = static_cast<quint16>(url.port());
        } else if (name == QLatin1String("--ember")) {
            // take_value's result is not checked here, but a missing value leaves value empty, and
            // the URL branch below refuses it.
            take_value();
            // A bare port listens on loopback.
            bool bare = false;
            const int port = value.toInt(&bare);
            const QUrl url(QStringLiteral("ember://") + value);
            if (bare && port >= 0 && port <= 65535) {
                options.ember_host = QStringLiteral("127.0.0.1");
                options.ember_port = static_cast<quint16>(port);
            } else if (value.isEmpty() || !url.isValid() || url.host().isEmpty() ||
                       url.port() < 0 || !url.path().isEmpty() || !url.userInfo().isEmpty() ||
                       url.hasQuery()) {
                return Failed(QStringLiteral("option --ember needs [ADDRESS:]PORT (PORT 0 to "
                                             "65535, an IPv6 address in brackets), not '%1'")
                                  .arg(Shown(value)));
            } else {
                options.ember_host = url.host();
                options.ember_port = static_cast<quint16>(url.port());
            }
        } else if (name == QLatin1String("--osc-allow") || name == QLatin1String("--ember-allow")) {
            take_value();
            // An address alone is that one sender: its whole length, for IPv4 as for IPv6.
            QString subnet = value;
            QHostAddress alone;
            if (!value.contains(QLatin1Char('/')) && alone.setAddress(value)) {
                subnet += alone.protocol() == QAbstractSocket::IPv4Protocol
                              ? QStringLiteral("/32")
                              : QStringLiteral("/128");
            }
            // parseSubnet yields a null address for malformed text, such as a prefix longer than
            // the family allows. The stored string is parsed again in EmberSetupFrom.
            if (value.isEmpty() || QHostAddress::parseSubnet(subnet).first.isNull()) {
                return Failed(QStringLiteral("option %1 needs ADDRESS or ADDRESS/PREFIX "
                                             "(an IP address, not a name), not '%2'")
                                  .arg(name, Shown(value)));
            }
            (name == QLatin1String("--osc-allow") ? options.osc_allow : options.ember_allow)
                << subnet;
        } else if (name == QLatin1String("--headless")) {
            if (has_value) return Failed(QStringLiteral("option --headless takes no value"));
            options.headless = true;
        } else if (name == QLatin1String("--token-file") || name == QLatin1String("--tls-cert") ||
                   name == QLatin1String("--tls-key")) {
            // All three file options share this branch; the conditional picks the field. Repeating
            // one replaces its earlier value, as for the other single-valued options, whereas
            // --port and the -allow options accumulate.
            if (!take_value() || value.isEmpty()) {
                return Failed(QStringLiteral("option %1 needs a file").arg(name));
            }
            (name == QLatin1String("--token-file") ? options.token_file
             : name == QLatin1String("--tls-cert") ? options.tls_cert
                                                   : options.tls_key) = value;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // Any other argument starting with '-', including "-" alone, is an unknown option; one
            // without a dash is refused below, since the program takes no positional arguments.
            return Failed(QStringLiteral("unknown option '%1'").arg(Shown(arg)));
        } else {
            return Failed(QStringLiteral("unexpected argument '%1'").arg(Shown(arg)));
        }
    }
    // A headless panel is reached through its web panel or, as a rack box that only a control
    // system drives, through Ember+.
    if (options.outcome == Options::Outcome::Run && options.listen_host.isEmpty() &&
        ((options.headless && options.ember_host.isEmpty()) || !options.token_file.isEmpty() ||
         !options.tls_cert.isEmpty() || !options.tls_key.isEmpty())) {
        // Checked only for a Run outcome without --listen. --headless then needs --ember, and a
        // token or TLS file is always refused. "--headless --ember 9000" passes; "--tls-cert a
        // --tls-key b" alone fails.
        return Failed(QStringLiteral(
            "options --headless, --token-file, --tls-cert and --tls-key need --listen "
            "(--headless: or --ember)"));
    }
    if (options.outcome == Options::Outcome::Run && options.osc_host.isEmpty() &&
        !options.osc_allow.isEmpty()) {
        // The allow list filters senders to the OSC socket, so it means nothing without --osc.
        return Failed(QStringLiteral("option --osc-allow needs --osc"));
    }
    if (options.outcome == Options::Outcome::Run && options.ember_host.isEmpty() &&
        !options.ember_allow.isEmpty()) {
        // Likewise, the peer list only applies to an Ember+ provider.
        return Failed(QStringLiteral("option --ember-allow needs --ember"));
    }
    // Unlike the checks above, this one ignores the outcome, so "--help --tls-cert x" still fails.
    if (options.tls_cert.isEmpty() != options.tls_key.isEmpty()) {
        return Failed(QStringLiteral("options --tls-cert and --tls-key go together"));
    }
    return options;
}

// %1 and %2 are filled at each call with the default data folder and the default ports-file path.
QString Usage() {
    return QStringLiteral(
               "Usage: telvis [--data-dir DIR] [--port N=DEVICE]... [--trace FILE] [--name NAME]\n"
               "              [--listen HOST:PORT [--headless] [--token-file FILE]\n"
               "               [--tls-cert FILE --tls-key FILE]]\n"
               "              [--osc HOST:PORT [--osc-allow ADDRESS[/PREFIX]]...]\n"
               "              [--ember [ADDRESS:]PORT [--ember-allow ADDRESS[/PREFIX]]...]\n"
               "       telvis --help | --version\n"
               "Remote front panel for the TELVIS waveform monitor.\n"
               "\n"
               "  --data-dir DIR    folder of the settings, memory, calibration and help files\n"
               "                    (default: %1)\n"
               "  --port N=DEVICE   serial device that port COMN stands for, N from 1 to 4,\n"
               "                    for this run only, over the ports file; repeatable.\n"
               "                    DEVICE may also be a terminal server's port on the network:\n"
               "                      tcp://HOST:PORT      raw TCP, the bytes go as they are\n"
               "                      rfc2217://HOST:PORT  Telnet with COM-PORT-OPTION (RFC 2217)\n"
               "                    HOST a name, an IPv4 address or an IPv6 address in [brackets]\n"
               "  --trace FILE      append a line to FILE for every byte sent: the time, the\n"
               "                    way it went, the byte and its meaning\n"
               "  --name NAME       the instrument's name, shown in the window's caption, the\n"
               "                    page's title, telvis-ctl list and state\n"
               "  --listen HOST:PORT  serve the panel to web browsers at HOST:PORT (PORT 0: any\n"
               "                    free port); the address to open, with its token, is\n"
               "                    printed on stderr at start\n"
               "  --headless        no window and no display: the panel only in browsers (and\n"
               "                    to control systems, with --ember)\n"
               "  --token-file FILE the browsers' token, kept in FILE (mode 0600; made when\n"
               "                    missing) instead of a new one for every run\n"
               "  --tls-cert FILE, --tls-key FILE  serve HTTPS and WSS with this PEM\n"
               "                    certificate (chain) and unencrypted private key\n"
               "  --osc HOST:PORT   take OSC messages (/telvis/press s, ...) over UDP at\n"
               "                    HOST:PORT; OSC has no authentication, so HOST must be a\n"
               "                    loopback address unless --osc-allow is given\n"
               "  --osc-allow ADDRESS[/PREFIX]  take OSC only from these senders (by default\n"
               "                    only from loopback); repeatable\n"
               "  --ember [ADDRESS:]PORT  be an Ember+ provider for control systems over TCP\n"
               "                    at ADDRESS:PORT (a bare PORT: 127.0.0.1); Ember+ has no\n"
               "                    authentication, so ADDRESS must be a loopback address\n"
               "                    unless --ember-allow is given; with --headless, no\n"
               "                    --listen is needed\n"
               "  --ember-allow ADDRESS[/PREFIX]  take Ember+ consumers only from these peers\n"
               "                    (by default only from loopback); repeatable\n"
               "  --help            show this text\n"
               "  --version         show the version\n"
               "\n"
               "The ports file %2 keeps the device behind each\n"
               "port, one COMn=DEVICE per line (OPTIONS > SERIAL DEVICES... writes it; its\n"
               "folder is $XDG_CONFIG_HOME/telvis, by default ~/.config/telvis). Ports it does\n"
               "not name are /dev/ttyS0../dev/ttyS3.\n")
        .arg(DefaultDataDir(), QString::fromStdString(DefaultPortConfigPath().string()));
}

std::filesystem::path DataFolder(const Options& options, const char* const* argv) {
    // Without --data-dir, the default folder is encoded with QFile::encodeName into the local
    // file-name encoding. With it, the bytes are re-read from argv, which must be the non-null
    // array given to ParseOptions, with the same indices.
    if (options.data_dir_argument < 0) return QFile::encodeName(DefaultDataDir()).toStdString();
    return ValueBytes(argv, options.data_dir_argument, options.data_dir_inline);
}

QString DefaultDataDir() {
    // The per-user data folder of the platform: ~/.local/share/telvis on Linux.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // When the platform reports no data location, the folder is created directly under the home
    // folder, for example ~/telvis.
    if (base.isEmpty()) base = QDir::homePath();
    return QDir(base).filePath(QStringLiteral("telvis"));
}

}  // namespace telvis::app
