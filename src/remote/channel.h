// Where the running panel of a data folder listens for its scripts (and for a second start):
// a local socket of the user's own, named after the folder.
#pragma once

#include <filesystem>
#include <string>

namespace telvis {

// The data folder when none is given: $XDG_DATA_HOME/telvis, else ~/.local/share/telvis.
std::filesystem::path DefaultDataFolder();

// The folder of the sockets: $XDG_RUNTIME_DIR, or where that is unset, /tmp/telvis-UID, which
// must be a folder of this user's that no one else may enter. `make` makes that one when
// missing. Empty, with the reason in `error`, when there is no such folder.
std::filesystem::path ControlFolder(bool make, std::string* error);

// The socket of the panel running on `data_dir`: telvis-HASH.sock in the control folder, HASH
// standing for the folder's canonical path. Empty, with the reason in `error`, when the folder
// does not exist or there is no control folder.
std::filesystem::path ControlSocketPath(const std::filesystem::path& data_dir, bool make,
                                        std::string* error);

}  // namespace telvis
