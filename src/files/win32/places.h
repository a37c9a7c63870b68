// Where the Windows program keeps its files, and where an earlier panel kept its records.
#pragma once

#include <filesystem>
#include <vector>

namespace telvis::files {

// The user's own data folder for the panel, %LOCALAPPDATA%\Telvis (not made here).
std::filesystem::path UserDataFolder();

// The folders an earlier panel on this computer read its records from, the one it saw first
// first: that program used "C:\PROGRAM FILES\TELVIS\" and, run without administrator rights on
// a Windows with file virtualisation, found its own writes in the user's VirtualStore copy of
// that folder, which shadows the folder file by file.
std::vector<std::filesystem::path> EarlierRecordFolders();

}  // namespace telvis::files
