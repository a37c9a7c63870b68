/*
 * Turns the program's command-line arguments into an Options value and builds the usage text.
 * Arguments are read left to right. The first bad argument ends parsing with an Error outcome that
 * carries its message. --help and --version only set the outcome and parsing goes on, so a later
 * error or a later --help or --version decides the result.
 */
#include "win32/options.h"

#include <stdexcept>

namespace telvis::win32 {

namespace {

Options Failed(const std::string& message) {
    Options options;
    options.outcome = Options::Outcome::Error;
    options.error = message;
    return options;
}

// A path given in UTF-8, as the system's own wide path.
std::filesystem::path PathOf(const std::string& utf8) {
    // Copying the bytes into a u8string makes the path read them as UTF-8 rather than in the
    // system's narrow code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        std::string name = arg;
        std::string value;
        bool has_value = false;
        // Only arguments starting with "--" can carry an inline value: "--port=2=COM3" splits at
        // the first '=' into "--port" and "2=COM3", while "-h=x" stays whole and fails as an
        // unknown option.
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            name = arg.substr(0, arg.find('='));
            value = arg.substr(arg.find('=') + 1);
            has_value = true;
        }
        // take_value prefers the inline value; otherwise it consumes the next argument by
        // advancing i, so "--port 2=COM3" uses two slots and the loop skips the second.
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= arguments.size()) return false;
            value = arguments[++i];
            return true;
        };
        if (name == "--help" || name == "-h") {
            // An inline value makes has_value true, so "--help=x" is an error rather than being
            // taken as help.
            if (has_value) return Failed("option --help takes no value");
            options.outcome = Options::Outcome::Help;
        } else if (name == "--version") {
            if (has_value) return Failed("option --version takes no value");
            options.outcome = Options::Outcome::Version;
        } else if (name == "--data-dir") {
            // An empty folder, as in "--data-dir=", is refused, because an empty data_dir means
            // the default folder.
            if (!take_value() || value.empty()) return Failed("option --data-dir needs a folder");
            options.data_dir = PathOf(value);
        } else if (name == "--port") {
            if (!take_value()) return Failed("option --port needs N=COMx");
            try {
                // Each --port adds one assignment; repeats are kept in the order given and are not
                // merged here.
                options.ports.push_back(ParsePortAssignment(value));
            } catch (const std::invalid_argument& e) {
                // The parser's own message becomes the error text as it stands.
                return Failed(e.what());
            }
        } else {
            return Failed("unknown option '" + arg + "'");
        }
    }
    return options;
}

// The defaults are passed in, so the text names the actual folders of this computer.
std::string Usage(const std::filesystem::path& data_dir, const std::filesystem::path& ports_file) {
    const auto utf8 = [](const std::filesystem::path& p) {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    };
    // Both paths are converted with u8string, so the text is UTF-8 like the rest of the program's
    // strings.
    return "Usage: telvis [--data-dir DIR] [--port N=COMx]...\n"
           "Remote front panel for the TELVIS waveform monitor.\n"
           "\n"
           "  --data-dir DIR    folder of the settings, memory, calibration and help files\n"
           "                    (default: " +
           utf8(data_dir) +
           ")\n"
           "  --port N=COMx     the port of this computer that COMN of the panel stands for,\n"
           "                    N from 1 to 4, for this run only, over the ports file;\n"
           "                    repeatable\n"
           "  --help            show this text\n"
           "  --version         show the version\n"
           "\n"
           "The ports file " +
           utf8(ports_file) +
           " keeps the port behind each COMn of the panel, one COMn=COMx per line "
           "(OPTIONS > SERIAL DEVICES... writes it). Until a port is chosen the panel asks "
           "for it at start and sends nothing.\n";
}

}  // namespace telvis::win32
