// The options of the Windows program, the Linux program's where they apply: --data-dir DIR,
// --port N=COMx (repeatable), --help, --version. No toolkit: the arguments come as UTF-8.
#pragma once

#include <string>
#include <vector>

#include "link/port_map.h"

namespace telvis::options {

struct ProgramOptions {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;
    std::string error;     // for Error: what was wrong
    std::string data_dir;  // UTF-8; empty: the default folder
    std::vector<PortAssignment> ports;
};

// `arguments` without the program's name. "--name=value" and "--name value" both work, as in
// the Linux program. A port's device must be a Windows port, COM1 to COM256 (any case), a
// name of the form \\.\NAME, or a terminal server's port, tcp://HOST:PORT or
// rfc2217://HOST:PORT.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments);

// The text --help shows; `default_data_dir` is the folder used without --data-dir.
std::string ProgramUsage(const std::string& default_data_dir);

}  // namespace telvis::options
