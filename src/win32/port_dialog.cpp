#include "win32/port_dialog.h"

#include "link/port_map.h"
#include "win32/look.h"

namespace telvis::win32 {

namespace {

constexpr const wchar_t* kClass = kPortDialogClass;
constexpr int kListId = 100;

struct Dialog {
    HWND list = nullptr;
    bool done = false;
    std::optional<int> chosen;
};

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (d == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            const bool double_click = id == kListId && HIWORD(wp) == LBN_DBLCLK;
            if (id == IDOK || double_click) {
                const LRESULT sel = SendMessageW(d->list, LB_GETCURSEL, 0, 0);
                if (sel == LB_ERR) return 0;  // nothing to choose: only Cancel ends it
                d->chosen = static_cast<int>(sel);
                d->done = true;
            } else if (id == IDCANCEL) {
                d->done = true;
            }
            return 0;
        }
        case WM_CLOSE:
            d->done = true;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND Child(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y,
           int w, int h, int id, DWORD ex = 0) {
    HWND hwnd = CreateWindowExW(ex, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), nullptr);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
    return hwnd;
}

}  // namespace

std::optional<std::string> AskPort(HWND owner, int port, const std::string& current,
                                   const std::vector<WindowsPort>& ports, bool question) {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DialogProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.hIcon = IconOf(IconKind::Smile);
        wc.lpszClassName = kClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;

    const int width = 380, height = 250;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const RECT r = OuterRect(0, 0, width, height, style, false);
    const int outer_w = r.right - r.left, outer_h = r.bottom - r.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - outer_w) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - outer_h) / 2;
    HWND dialog =
        CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, Wide(face::kSerialDevicesTitle).c_str(), style,
                        x, y, outer_w, outer_h, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    Dialog d;
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&d));

    const std::string com = PortName(port);
    std::string text = question ? "Which port is the instrument on? The panel sends to it as " +
                                      com + "; nothing is sent until a port is chosen."
                                : "The port of this computer that " + com + " of the panel uses:";
    if (ports.empty()) text += "\n\nThis computer has no serial port now.";
    Child(dialog, L"STATIC", Wide(text), SS_LEFT, 12, 10, width - 24, 48, -1);
    d.list = Child(dialog, L"LISTBOX", L"",
                   WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 12, 62,
                   width - 24, height - 62 - 48, kListId);
    SetWindowTextW(d.list, L"serial ports");
    int selected = -1;
    for (size_t i = 0; i < ports.size(); ++i) {
        std::string line = ports[i].name;
        if (!ports[i].friendly.empty()) line += "  (" + ports[i].friendly + ")";
        SendMessageW(d.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
        const std::string& wanted = current.empty() ? com : current;
        if (ports[i].name == wanted) selected = static_cast<int>(i);
    }
    if (selected < 0 && !ports.empty()) selected = 0;
    if (selected >= 0) SendMessageW(d.list, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    Child(dialog, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, width - 180, height - 36, 80, 26,
          IDOK);
    Child(dialog, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, width - 92, height - 36, 80, 26,
          IDCANCEL);

    if (owner) EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    SetFocus(d.list);
    MSG msg;
    while (!d.done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            PostQuitMessage(0);
            break;
        }
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (owner) EnableWindow(owner, TRUE);
    DestroyWindow(dialog);
    if (owner) SetActiveWindow(owner);
    if (!d.chosen || *d.chosen >= static_cast<int>(ports.size())) return std::nullopt;
    return ports[static_cast<size_t>(*d.chosen)].name;
}

}  // namespace telvis::win32
