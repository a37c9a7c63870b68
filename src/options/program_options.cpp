/*
 * Turns the program's argument list into a ProgramOptions. ParseProgramOptions walks the arguments
 * once, splits "--name=value" itself and takes the next argument for "--name value". It stops at
 * the first bad option with an Error outcome built by Failed. A port's device is checked here
 * after ParsePortAssignment, and ProgramUsage gives the matching help text.
 */
#include "options/program_options.h"

#include <stdexcept>

#include "link/net_address.h"

namespace telvis::options {

namespace {

// Every error return goes through here, so an Error result carries no data_dir or ports from the
// options read before the failure.
ProgramOptions Failed(std::string why) {
    ProgramOptions options;
    options.outcome = ProgramOptions::Outcome::Error;
    options.error = std::move(why);
    return options;
}

// Accepts "\\.\NAME" with a non-empty NAME, or COM followed by one to three digits with no leading
// zero and a number from 1 to 256. Clearing bit 0x20 turns lower-case letters into upper case, so
// "com7" passes, while "COM07" and "COM257" fail.
bool IsWindowsPort(const std::string& device) {
    if (device.rfind("\\\\.\\", 0) == 0) return device.size() > 4;
    if (device.size() < 4 || device.size() > 6) return false;
    for (size_t i = 0; i < 3; ++i) {
        if ((device[i] & ~0x20) != "COM"[i]) return false;
    }
    int number = 0;
    for (size_t i = 3; i < device.size(); ++i) {
        if (device[i] < '0' || device[i] > '9') return false;
        number = number * 10 + (device[i] - '0');
    }
    // device[3] is the first digit, and the size check above makes sure it exists.
    return device[3] != '0' && number >= 1 && number <= 256;
}

}  // namespace

ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments) {
    ProgramOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        std::string name = arg;
        std::string value;
        bool has_value = false;
        // Only a "--" argument is split, and at its first '=', so "-h=x" stays one unknown name
        // and a value may itself hold '='.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            name = arg.substr(0, arg.find('='));
            value = arg.substr(arg.find('=') + 1);
            has_value = true;
        }
        // When it takes the following argument it also moves i past it, so the loop does not read
        // that value again as an option; it gives false when the option is the last argument.
        const auto take_value = [&] {
            if (has_value) return true;
            if (i + 1 >= arguments.size()) return false;
            value = arguments[++i];
            return true;
        };
        // Help and version only set the outcome and parsing goes on, so a later bad option still
        // gives Error, and the last of the two given decides.
        if (name == "--help" || name == "-h") {
            if (has_value) return Failed("option --help takes no value");
            options.outcome = ProgramOptions::Outcome::Help;
        } else if (name == "--version") {
            if (has_value) return Failed("option --version takes no value");
            options.outcome = ProgramOptions::Outcome::Version;
        } else if (name == "--data-dir") {
            // "--data-dir=" with an empty value fails too, since an empty data_dir stands for the
            // default folder.
            if (!take_value() || value.empty()) return Failed("option --data-dir needs a folder");
            options.data_dir = value;
        } else if (name == "--port") {
            if (!take_value()) return Failed("option --port needs N=COMx");
            // A std::invalid_argument thrown in this block becomes an Error carrying its message.
            try {
                PortAssignment port = ParsePortAssignment(value);
                // A network address has been checked whole by now.
                if (!IsNetAddress(port.device) && !IsWindowsPort(port.device)) {
                    return Failed("--port \"" + Printable(value) +
                                  "\": expected a Windows port, COM1 to COM256, or "
                                  "tcp://HOST:PORT or rfc2217://HOST:PORT");
                }
                // Ports are kept in the order given, and a repeated N is kept again rather than
                // merged here.
                options.ports.push_back(std::move(port));
            } catch (const std::invalid_argument& e) {
                return Failed(e.what());
            }
        } else {
            // Any other argument ends parsing, a stray word as well as an unknown option.
            return Failed("unknown option '" + Printable(arg) + "'");
        }
    }
    return options;
}

// The default folder is spliced into the text exactly as passed.
std::string ProgramUsage(const std::string& default_data_dir) {
    return "Usage: telvis [--data-dir DIR] [--port N=COMx]...\n"
           "Remote front panel for the TELVIS waveform monitor.\n"
           "\n"
           "  --data-dir DIR    folder of the settings, memory, calibration and help files\n"
           "                    (default: " +
           default_data_dir +
           ")\n"
           "  --port N=COMx     the Windows port that port COMN stands for, N from 1 to 4,\n"
           "                    for this run only; repeatable. Instead of COMx, a terminal\n"
           "                    server's port: tcp://HOST:PORT (raw TCP, the bytes go as\n"
           "                    they are) or rfc2217://HOST:PORT (Telnet with COM-PORT-OPTION)\n"
           "  --help            show this text\n"
           "  --version         show the version\n";
}

}  // namespace telvis::options
