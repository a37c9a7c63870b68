// Windows' own words for an error code, as UTF-8 text for the program's messages.
#pragma once

#include <windows.h>

#include <string>

namespace telvis::files {

// "Access is denied." for ERROR_ACCESS_DENIED: FormatMessage's text without its line end, or
// "error N" where Windows has no text for the code.
std::string WindowsReason(DWORD error);

// UTF-8 <-> UTF-16, for names and messages that cross into Windows' wide calls.
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);

}  // namespace telvis::files
