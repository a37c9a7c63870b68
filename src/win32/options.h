// The options of telvis.exe: those of the Linux program that apply on Windows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "link/port_map.h"

namespace telvis::win32 {

struct Options {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;
    std::string error;                  // for Error: what was wrong
    std::filesystem::path data_dir;     // empty: the default folder
    std::vector<PortAssignment> ports;  // --port N=COMx, for this run
};

// `arguments` without the program's name, in UTF-8.
Options ParseOptions(const std::vector<std::string>& arguments);

// The usage text; `data_dir` and `ports_file` are the defaults it names.
std::string Usage(const std::filesystem::path& data_dir, const std::filesystem::path& ports_file);

}  // namespace telvis::win32
