/*
 * Builds the panel's data folder and the earlier panel's record folders from the local
 * application-data folder, which LocalAppData asks the shell for first and the environment second.
 */
#include "files/win32/places.h"

#include <windows.h>
// After windows.h.
#include <shlobj.h>

namespace telvis::files {

namespace fs = std::filesystem;

namespace {

fs::path LocalAppData() {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(
            ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return path;
    if (const wchar_t* env = ::_wgetenv(L"LOCALAPPDATA"); env != nullptr && *env != L'\0')
        return env;
    return {};
}

}  // namespace

fs::path UserDataFolder() {
    const fs::path base = LocalAppData();
    // With no application-data folder found, a relative "Telvis" is returned, resolved against the
    // current directory.
    return base.empty() ? fs::path(L"Telvis") : base / L"Telvis";
}

std::vector<fs::path> EarlierRecordFolders() {
    std::vector<fs::path> folders;
    if (const fs::path base = LocalAppData(); !base.empty())
        folders.push_back(base / L"VirtualStore" / L"PROGRAM FILES" / L"TELVIS");
    folders.push_back(L"C:\\PROGRAM FILES\\TELVIS");
    return folders;
}

}  // namespace telvis::files
