// Where the running panel of a data folder listens for its scripts (and for a second start):
// a local socket of the user's own, named after the folder, and recorded in the folder's lock
// file so that any environment of the same user finds it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvis {

// The lock file of the panel running on a data folder.
inline constexpr const char* kLockFile = "TELVIS.LCK";

// The data folder when none is given: $XDG_DATA_HOME/telvis, else ~/.local/share/telvis.
std::filesystem::path DefaultDataFolder();

// The folder of the sockets, one only this user may write to, so that nobody else can take a
// socket's path first: $XDG_RUNTIME_DIR when it is such a folder, else TMP/telvis-UID (TMP
// being $TMPDIR or /tmp). `make` makes that one when missing and, when it is not this user's
// private folder (someone else made it first), a new private TMP/telvis-UID-XXXXXX for this
// run (`made_for_run` then says so: the caller removes it at the end). Empty, with the reason
// in `error`, when there is no such folder.
std::filesystem::path ControlFolder(bool make, std::string* error, bool* made_for_run = nullptr);

// The socket's name for `data_dir`: telvis-HASH.sock, HASH standing for the folder's canonical
// path. Empty, with the reason in `error`, when the folder does not exist.
std::string ControlSocketName(const std::filesystem::path& data_dir, std::string* error);

// The socket of the panel running on `data_dir` in the control folder of this environment.
std::filesystem::path ControlSocketPath(const std::filesystem::path& data_dir, bool make,
                                        std::string* error);

// What the panel holding a folder writes in its lock file: who it is and how it is reached.
struct PanelRecord {
    long pid = 0;
    std::string host;
    std::string web;        // the web panel's address, without its token; empty: none
    bool headless = false;  // no window
    std::string name;       // the instrument's name (--name); empty: none
    std::string socket;     // the control socket; empty: none
    bool complete = false;  // the socket line was written: the panel has said all
};

std::string FormatPanelRecord(const PanelRecord& record);
PanelRecord ParsePanelRecord(std::string_view text);
// The record in `lock_file`, read without waiting: only a regular file is read (a named pipe
// or a device there is not). Nothing when there is none.
std::optional<PanelRecord> ReadPanelRecord(const std::filesystem::path& lock_file);

// Where the panel of `data_dir` listens: the socket its lock file names, when that is this
// folder's; else where this environment would make it (a panel that could write no lock).
// Empty, with the reason in `error`, when there is none.
std::filesystem::path PanelSocketPath(const std::filesystem::path& data_dir, std::string* error);

// A connection to a panel's socket, its identity checked.
struct PanelConnection {
    enum class Reach {
        Connected,    // `fd` is this user's panel
        Absent,       // nothing listens there
        NotThePanel,  // something else does, or could have put it there: never spoken to
    };
    Reach reach = Reach::Absent;
    int fd = -1;
    pid_t pid = 0;  // the process at the other end
    std::string why;
};

// Connects to the socket at `path` when it is this user's panel: the socket file is a socket
// of this user's that nobody else may use, and the process listening runs as this user (its
// credentials, from the kernel). The caller closes `fd`.
PanelConnection ConnectToPanel(const std::filesystem::path& path);

// This user's running panels, found without knowing their folders: beside each panel's socket
// telvis-HASH.sock, a symbolic link telvis-HASH.dir to its data folder. The panel makes it once
// it listens and removes it at its end; one left by a panel that died is told apart by its
// socket, which nobody answers (telvis-ctl list removes it).
std::filesystem::path RegistryEntry(const std::filesystem::path& socket);
// Makes the entry of the panel listening at `socket`, atomically (a new link renamed in place).
bool RegisterPanel(const std::filesystem::path& socket, const std::filesystem::path& data_dir);
// Removes the entry when it still names `data_dir`.
void UnregisterPanel(const std::filesystem::path& socket, const std::filesystem::path& data_dir);

struct RegisteredPanel {
    std::filesystem::path entry;     // the link
    std::filesystem::path socket;    // the socket beside it
    std::filesystem::path data_dir;  // what the link names
};
// The entries of the folders where this user's panels may listen, whatever this environment's
// own is: $XDG_RUNTIME_DIR, /run/user/UID and TMP/telvis-UID, each only when it is this user's
// private folder. A folder is listed once (by its canonical path).
std::vector<RegisteredPanel> RegisteredPanels();

}  // namespace telvis
