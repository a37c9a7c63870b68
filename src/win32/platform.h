// What the Windows program takes from the system beyond its windows: the data folder, the ports
// file, the serial ports Windows has and the line to them, the records of an earlier
// installation, and the claim on the data folder.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "files/files.h"
#include "link/net_device.h"
#include "link/port_control.h"
#include "link/port_map.h"
#include "win32/program.h"

namespace telvis::win32 {

// %LOCALAPPDATA%\Telvis.
std::filesystem::path DefaultDataFolder();
// %LOCALAPPDATA%\Telvis\ports.conf: which Windows port each COMn of the panel stands for.
std::filesystem::path PortsFile();
// The serial ports Windows has, by name, with their friendly names.
std::vector<WindowsPort> ListPorts();
// The port control and the raw device, the program's two paths to the ports, on one `session`
// for a terminal server's port (one client per port).
std::unique_ptr<PortControl> MakePortControl(PortMap& ports, std::shared_ptr<NetSession> session);
std::unique_ptr<RawDevice> MakeRawDevice(PortMap& ports, std::shared_ptr<NetSession> session);
// When the folder of an earlier installation holds records and `data_dir` has none, asks the
// operator whether to copy them, copies them and says what it copied. Never writes there.
void OfferOldRecords(const std::filesystem::path& data_dir);

// One panel per data folder: the first panel holds the folder's claim and marks its main
// window with the folder; a second start finds the claim held, brings that window to the front
// and ends, having sent and written nothing.
class FolderLock {
public:
    explicit FolderLock(std::filesystem::path folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // True when this run may use the folder.
    bool Take();
    // For a start that did not get the folder: raises the holder's window and returns 0, or
    // says in a box why not and returns 1.
    int SecondStart();
    // Records the main window, for a second start to raise.
    void Listen(HWND main);
    // Lets go of the folder (its lock file removed) before the end.
    void Release() { lock_.reset(); }

private:
    std::filesystem::path folder_;
    std::unique_ptr<files::FolderLock> lock_;
};

}  // namespace telvis::win32
