/*
 * Converts between UTF-16 and UTF-8 with two calls each, the first measuring and the second
 * filling, and turns a Windows error code into the system's message text, passed through Utf8.
 */
#include "files/win32/windows_reason.h"

namespace telvis::files {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // With no output buffer this call only measures the UTF-8 length; zero means the conversion
    // failed, and the empty string sized from it is returned.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              size);
    return out;
}

std::string WindowsReason(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = size > 0 && text ? std::wstring(text, size) : std::wstring();
    // FormatMessage allocated the buffer itself (ALLOCATE_BUFFER), so LocalFree must release it,
    // copied or not.
    if (text) ::LocalFree(text);
    // System messages end in CR LF, at times after a space; all trailing ones are trimmed, so a
    // text of only these falls to the "error N" form.
    while (!reason.empty() &&
           (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' '))
        reason.pop_back();
    if (reason.empty()) return "error " + std::to_string(error);
    return Utf8(reason);
}

}  // namespace telvis::files
