// What assistive technology reads of a window of the Windows panel: for each control, in the
// order the window holds them (the focus order), its class, the name and the value the
// system's accessibility layer reports. One line each, "CLASS<TAB>NAME<TAB>VALUE", in UTF-8.
//     accessible_probe.exe TITLE
#include <windows.h>
// After windows.h.
#include <initguid.h>
#include <oleacc.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// The accessibility layer, loaded as a program that asks for it loads it.
using ObjectFromWindow = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
ObjectFromWindow object_from_window = nullptr;

BOOL CALLBACK Print(HWND control, LPARAM) {
    wchar_t cls[64] = {};
    GetClassNameW(control, cls, 64);
    IAccessible* acc = nullptr;
    if (FAILED(object_from_window(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                  reinterpret_cast<void**>(&acc))) ||
        acc == nullptr) {
        return TRUE;
    }
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    BSTR value = nullptr;
    acc->get_accName(self, &name);
    acc->get_accValue(self, &value);
    std::printf("%s\t%s\t%s\n", Utf8(cls).c_str(), Utf8(name).c_str(), Utf8(value).c_str());
    SysFreeString(name);
    SysFreeString(value);
    acc->Release();
    return TRUE;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 2) {
        std::fprintf(stderr, "usage: accessible_probe TITLE\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
    if (oleacc) {
        object_from_window = reinterpret_cast<ObjectFromWindow>(
            reinterpret_cast<void*>(GetProcAddress(oleacc, "AccessibleObjectFromWindow")));
    }
    if (object_from_window == nullptr) {
        std::fprintf(stderr, "accessible_probe: no accessibility layer\n");
        return 1;
    }
    HWND window = FindWindowW(nullptr, argv[1]);
    if (window == nullptr) {
        std::fprintf(stderr, "accessible_probe: no window %s\n", Utf8(argv[1]).c_str());
        return 1;
    }
    EnumChildWindows(window, Print, 0);
    std::fflush(stdout);
    return 0;
}
