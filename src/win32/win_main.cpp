// telvis.exe: the options, one panel per data folder, the ports, the panel's run with its
// windows. The Windows program's wiring, as src/app is the Linux program's.
#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <mmsystem.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/port_config.h"
#include "link/port_map.h"
#include "options/program_options.h"
#include "storage/record_files.h"
#include "win32/look.h"
#include "win32/platform.h"
#include "win32/program.h"

#ifndef TELVIS_VERSION
#define TELVIS_VERSION "unknown"
#endif

using namespace telvis;
using namespace telvis::win32;

namespace {

std::vector<std::string> Arguments() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(Narrow(argv[i]));
    LocalFree(argv);
    return arguments;
}

// Where --help, --version and an option's error go: the program's standard output and error
// when it has them (started from a console or a script), else the console it was started from.
void AttachOutput() {
    if (GetStdHandle(STD_OUTPUT_HANDLE) != nullptr && GetStdHandle(STD_ERROR_HANDLE) != nullptr) {
        return;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        (void)std::freopen("CONOUT$", "w", stdout);
        (void)std::freopen("CONOUT$", "w", stderr);
    }
}

std::filesystem::path ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

int main() {
    using options::ProgramOptions;
    const ProgramOptions options = options::ParseProgramOptions(Arguments());
    const std::filesystem::path default_data = DefaultDataFolder();
    switch (options.outcome) {
        case ProgramOptions::Outcome::Help:
            AttachOutput();
            std::fputs(options::ProgramUsage(Utf8(default_data)).c_str(), stdout);
            std::printf(
                "\nThe ports file keeps the Windows port (or the terminal server's address) "
                "behind\neach COMn, one COMn=COMx per line (OPTIONS > SERIAL DEVICES... writes "
                "it):\n  %s\nUntil the port of the "
                "panel's COMn is chosen, the panel asks for it at start and\nsends nothing.\n",
                Utf8(PortsFile()).c_str());
            std::fflush(stdout);
            return 0;
        case ProgramOptions::Outcome::Version:
            AttachOutput();
            std::printf("telvis %s\n", TELVIS_VERSION);
            std::fflush(stdout);
            return 0;
        case ProgramOptions::Outcome::Error:
            AttachOutput();
            std::fprintf(stderr, "telvis: %s\nTry 'telvis --help' for the options.\n",
                         options.error.c_str());
            std::fflush(stderr);
            return 2;
        case ProgramOptions::Outcome::Run:
            break;
    }
    // The line's pace is kept by the clock, a character every 1.04 ms: the system's sleeps must
    // be as fine as a millisecond, not the default tick of 15.6 ms.
    timeBeginPeriod(1);
    // The accessibility layer's annotations are COM objects of this thread's.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    const std::filesystem::path data_dir =
        options.data_dir.empty() ? default_data
                                 : std::filesystem::path(std::u8string(options.data_dir.begin(),
                                                                       options.data_dir.end()));
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) {
        WindowSide32::ShowCritical(
            nullptr, "DATA FOLDER",
            "Cannot make the data folder " + Utf8(data_dir) + ":\n" + error.message());
        return 1;
    }

    // One panel per data folder: a second start brings the first to the front and ends,
    // sending nothing.
    FolderLock lock(data_dir);
    if (!lock.Take()) return lock.SecondStart();

    // The records of an earlier installation, offered once to a data folder that has none.
    OfferOldRecords(data_dir);

    PortMap ports;
    PortSetup setup(ports, PortsFile());
    const std::vector<std::string> problems = setup.Load();
    for (const PortAssignment& p : options.ports) setup.Override(p);

    // A terminal server's port is one connection for the whole run, whichever path sends.
    const auto session = std::make_shared<NetSession>();
    std::unique_ptr<PortControl> port = MakePortControl(ports, session);
    std::unique_ptr<RawDevice> raw = MakeRawDevice(ports, session);
    // The help text: the data folder's own when it has one, else the one installed with the
    // program.
    Program program(*port, *raw, data_dir, ProgramFolder() / kHelpFile, setup, &ListPorts);
    if (!problems.empty()) {
        std::string text = "Left out of the ports file:\n";
        for (const std::string& p : problems) text += "\n" + p;
        MessageBoxW(nullptr, Wide(text).c_str(), Wide(face::kSerialDevicesTitle).c_str(),
                    MB_OK | MB_ICONWARNING);
    }
    // Windows ends the process once the end of the session has been answered.
    program.OnSessionEnd([&lock] { lock.Release(); });
    program.Start();
    lock.Listen(program.main());
    return program.Run();
}
