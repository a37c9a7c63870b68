// The texts a top-level window shows (a message box's message among them): the window text of
// each of its controls, one a line, in UTF-8, for the tests that check what a box says.
//     window_text.exe TITLE
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

BOOL CALLBACK Print(HWND control, LPARAM) {
    // Asked of the control itself, as GetWindowText does not for another program's window: an
    // edit field's text is what was typed into it.
    wchar_t buffer[4096] = {};
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, 5000, &got)) {
        return TRUE;
    }
    const std::wstring text(buffer, static_cast<size_t>(got));
    if (text.empty()) return TRUE;
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    std::printf("%s\n", out.c_str());
    return TRUE;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_text TITLE\n");
        return 2;
    }
    HWND window = FindWindowW(nullptr, argv[1]);
    if (window == nullptr) {
        std::fprintf(stderr, "window_text: no window\n");
        return 1;
    }
    EnumChildWindows(window, Print, 0);
    std::fflush(stdout);
    return 0;
}
