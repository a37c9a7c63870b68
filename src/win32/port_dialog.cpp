/*
 * Builds and runs the SERIAL DEVICES dialog by hand: a popup window with a port list, an address
 * field, and OK and Cancel. Its own message loop runs until the window procedure marks the shared
 * Dialog state done. The Dialog lives on AskPort's stack and DialogProc reaches it through the
 * window's user data. The procedure records either a checked network address or the selected list
 * index, and once the loop ends AskPort turns that into the returned name.
 */
#include "win32/port_dialog.h"

#include <stdexcept>

#include "link/net_address.h"
#include "link/port_map.h"
#include "win32/look.h"

namespace telvis::win32 {

namespace {

constexpr const wchar_t* kClass = kPortDialogClass;
constexpr int kListId = 100;
constexpr int kAddressId = 101;

// State shared by AskPort and DialogProc. done ends the modal loop, and a non-empty typed address
// wins over chosen.
struct Dialog {
    HWND dialog = nullptr;
    HWND list = nullptr;
    HWND address = nullptr;
    bool done = false;
    std::optional<int> chosen;
    std::string typed;  // a terminal server's address, when one was given
};

std::string TextOf(HWND hwnd) {
    // The buffer has one extra unit for the null that GetWindowTextW writes; the count it returns
    // then trims the string to the text.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

// The address typed, checked; false (the operator told why) when it is not one.
bool TakeAddress(Dialog& d) {
    std::string typed = TextOf(d.address);
    const size_t first = typed.find_first_not_of(" \t");
    typed = first == std::string::npos
                ? std::string()
                : typed.substr(first, typed.find_last_not_of(" \t") + 1 - first);
    // A blank field is not an error; the caller then falls back to the list.
    if (typed.empty()) return true;
    try {
        // Only the check matters here. The parsed value is dropped and the trimmed text is what
        // gets kept.
        ParseNetAddress(typed);
    } catch (const std::invalid_argument& e) {
        MessageBoxW(d.dialog,
                    Wide(std::string("Not a terminal server's port: ") + e.what()).c_str(),
                    Wide(face::kSerialDevicesTitle).c_str(), MB_OK | MB_ICONWARNING);
        // Focus goes back to the field so the operator can correct it while the dialog stays open.
        SetFocus(d.address);
        return false;
    }
    d.typed = typed;
    return true;
}

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages that arrive before the user data is set, such as those sent during CreateWindowExW,
    // go to the default procedure.
    if (d == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            const bool double_click = id == kListId && HIWORD(wp) == LBN_DBLCLK;
            // A port picked in the list is the choice: the address gives way to it.
            if (id == kListId && (HIWORD(wp) == LBN_SELCHANGE || double_click)) {
                SetWindowTextW(d->address, L"");
            }
            // When there is text in the address field, OK tries it first: a bad address keeps the
            // dialog open, and a good one ends it without a list choice.
            if (id == IDOK && GetWindowTextLengthW(d->address) > 0) {
                if (!TakeAddress(*d)) return 0;
                if (!d->typed.empty()) {
                    d->done = true;
                    return 0;
                }
            }
            // A double-click in the list ends the dialog the same way OK does, on the entry
            // clicked.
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
        // Closing from the caption counts as Cancel: nothing is chosen and nothing is typed.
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
    // Each control is given the stock GUI font, because child windows made with CreateWindowExW
    // start with the system font.
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
    return hwnd;
}

}  // namespace

std::optional<std::string> AskPort(HWND owner, int port, const std::string& current,
                                   const std::vector<WindowsPort>& ports, bool question) {
    // The class is registered once per process, on the first call.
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

    const int width = 380, height = 310;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // The window size comes from OuterRect for a 380 by 310 client area and is centred on the
    // primary screen.
    const RECT r = OuterRect(0, 0, width, height, style, false);
    const int outer_w = r.right - r.left, outer_h = r.bottom - r.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - outer_w) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - outer_h) / 2;
    HWND dialog =
        CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, Wide(face::kSerialDevicesTitle).c_str(), style,
                        x, y, outer_w, outer_h, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    Dialog d;
    d.dialog = dialog;
    // From here on DialogProc sees d. The pointer stays valid because the window is destroyed
    // before AskPort returns.
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&d));

    const std::string com = PortName(port);
    std::string text = question ? "Which port is the instrument on? The panel sends to it as " +
                                      com + "; nothing is sent until a port is chosen."
                                : "The port of this computer that " + com + " of the panel uses:";
    if (ports.empty()) text += "\n\nThis computer has no serial port now.";
    Child(dialog, L"STATIC", Wide(text), SS_LEFT, 12, 10, width - 24, 48, -1);
    d.list = Child(dialog, L"LISTBOX", L"",
                   WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 12, 62,
                   width - 24, height - 62 - 108, kListId);
    SetWindowTextW(d.list, L"serial ports");
    // A terminal server's port on the network, typed; it is the choice when given.
    Child(dialog, L"STATIC",
          L"Or a terminal server's port, tcp://HOST:PORT or rfc2217://HOST:PORT:", SS_LEFT, 12,
          height - 98, width - 24, 18, -1);
    d.address = Child(dialog, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, 12, height - 78,
                      width - 24, 24, kAddressId, WS_EX_CLIENTEDGE);
    // Only a current network address goes into the field; a current serial port shows as the list
    // selection instead.
    if (IsNetAddress(current)) SetWindowTextW(d.address, Wide(current).c_str());
    int selected = -1;
    for (size_t i = 0; i < ports.size(); ++i) {
        std::string line = ports[i].name;
        if (!ports[i].friendly.empty()) line += "  (" + ports[i].friendly + ")";
        SendMessageW(d.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
        // With no current choice, the list looks for the port that has the panel port's own name.
        const std::string& wanted = current.empty() ? com : current;
        if (ports[i].name == wanted) selected = static_cast<int>(i);
    }
    // When nothing matches, the first port is preselected. With no ports nothing is selected, so
    // only Cancel or an address ends the dialog.
    if (selected < 0 && !ports.empty()) selected = 0;
    if (selected >= 0) SendMessageW(d.list, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    Child(dialog, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, width - 180, height - 36, 80, 26,
          IDOK);
    Child(dialog, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, width - 92, height - 36, 80, 26,
          IDCANCEL);

    // Disabling the owner makes the dialog modal. The owner is enabled again before the dialog is
    // destroyed, so activation can return to it.
    if (owner) EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    SetFocus(IsNetAddress(current) ? d.address : d.list);
    MSG msg;
    while (!d.done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW gives 0 on WM_QUIT, which this loop has already taken off the queue; posting
        // it again lets the outer loop end too. -1 ends the dialog the same way.
        if (got <= 0) {
            PostQuitMessage(0);
            break;
        }
        // IsDialogMessageW gives Tab between the controls, Enter as the default OK and Esc as
        // Cancel.
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (owner) EnableWindow(owner, TRUE);
    DestroyWindow(dialog);
    if (owner) SetActiveWindow(owner);
    if (!d.typed.empty()) return d.typed;
    // The index is checked against ports before use, and a missing choice means the dialog was
    // cancelled.
    if (!d.chosen || *d.chosen >= static_cast<int>(ports.size())) return std::nullopt;
    return ports[static_cast<size_t>(*d.chosen)].name;
}

}  // namespace telvis::win32
