#include "win32/arrow_button.h"

#include "win32/look.h"

namespace telvis::win32 {

namespace {

constexpr wchar_t kClass[] = L"TelvisArrow";
constexpr UINT_PTR kKeyHoldTimer = 1;

struct Arrow {
    face::ArrowDirection direction;
    ArrowActions actions;
    bool held = false;
    UINT key = 0;           // the step key that is down, 0 when none
    bool key_held = false;  // that key has started its hold already
};

Arrow* Of(HWND hwnd) {
    return reinterpret_cast<Arrow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

bool IsStepKey(const Arrow& a, WPARAM key) {
    if (key == VK_SPACE) return true;
    switch (a.direction) {
        case face::ArrowDirection::Up:
            return key == VK_UP;
        case face::ArrowDirection::Down:
            return key == VK_DOWN;
        case face::ArrowDirection::Left:
            return key == VK_LEFT;
        case face::ArrowDirection::Right:
            return key == VK_RIGHT;
    }
    return false;
}

void Paint(HWND hwnd, const Arrow& a) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, BrushOf(RGB(192, 192, 192)));
    // Light top-left and dark bottom-right edges make it raised; held, they swap.
    DrawEdge(dc, &r, a.held ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    const int w = r.right - r.left;
    const int cx = w / 2 + (a.held ? 1 : 0);
    const int cy = (r.bottom - r.top) / 2 + (a.held ? 1 : 0);
    const int s = w * 28 / 100;
    const int t = s * 7 / 10;
    POINT tri[3];
    switch (a.direction) {
        case face::ArrowDirection::Up:
            tri[0] = {cx, cy - s}, tri[1] = {cx + s, cy + t}, tri[2] = {cx - s, cy + t};
            break;
        case face::ArrowDirection::Down:
            tri[0] = {cx, cy + s}, tri[1] = {cx + s, cy - t}, tri[2] = {cx - s, cy - t};
            break;
        case face::ArrowDirection::Left:
            tri[0] = {cx - s, cy}, tri[1] = {cx + t, cy - s}, tri[2] = {cx + t, cy + s};
            break;
        case face::ArrowDirection::Right:
            tri[0] = {cx + s, cy}, tri[1] = {cx - t, cy - s}, tri[2] = {cx - t, cy + s};
            break;
    }
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
    HGDIOBJ old_pen = SelectObject(dc, pen);
    HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Polygon(dc, tri, 3);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(pen);
    if (GetFocus() == hwnd) {
        RECT f = r;
        InflateRect(&f, -3, -3);
        DrawFocusRect(dc, &f);
    }
    EndPaint(hwnd, &ps);
}

void Show(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
}

// The press action queues the hold; the arrow shows itself held until its release, which ends
// the hold or drops the press that has not begun.
void Hold(HWND hwnd, Arrow& a) {
    if (a.held) return;  // a second button or key on a held arrow starts nothing new
    a.held = true;
    Show(hwnd);
    if (a.actions.press) a.actions.press();
}

void EndHold(HWND hwnd, Arrow& a) {
    if (!a.held) return;
    a.held = false;
    if (IsWindow(hwnd)) Show(hwnd);
    if (a.actions.release) a.actions.release();
}

void KeyHold(HWND hwnd, Arrow& a) {
    KillTimer(hwnd, kKeyHoldTimer);
    if (a.key == 0 || a.key_held) return;
    a.key_held = true;
    Hold(hwnd, a);  // until the key's release
}

void LetGoOfKey(HWND hwnd, Arrow& a) {
    if (a.key == 0) return;
    a.key = 0;
    KillTimer(hwnd, kKeyHoldTimer);
    EndHold(hwnd, a);
}

LRESULT CALLBACK ArrowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Arrow* a = Of(hwnd);
    if (a == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_PAINT:
            Paint(hwnd, *a);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
            if (a->held) return 0;
            SetFocus(hwnd);
            // The arrow keeps the mouse until its release, wherever that is, also while the
            // press waits behind a box of another window's.
            SetCapture(hwnd);
            Hold(hwnd, *a);
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            if (a->key == 0) {
                EndHold(hwnd, *a);
                if (GetCapture() == hwnd) ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            // The mouse went elsewhere: its release will not come here.
            if (a->key == 0) EndHold(hwnd, *a);
            return 0;
        case WM_KEYDOWN: {
            if (!IsStepKey(*a, wp) || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) {
                break;
            }
            const bool repeat = (lp & (1 << 30)) != 0;
            if (repeat) {
                // The key is still down: its first repeat starts the hold, later ones add
                // nothing.
                if (wp == a->key) KeyHold(hwnd, *a);
                return 0;
            }
            if (a->key != 0 || a->held) return 0;  // one key at a time, none during a hold
            a->key = static_cast<UINT>(wp);
            a->key_held = false;
            if (a->actions.tap) a->actions.tap();
            if (IsWindow(hwnd) && a->key != 0)
                SetTimer(hwnd, kKeyHoldTimer, kKeyHoldDelay, nullptr);
            return 0;
        }
        case WM_TIMER:
            if (wp == kKeyHoldTimer) KeyHold(hwnd, *a);
            return 0;
        case WM_KEYUP:
            if (!IsStepKey(*a, wp)) break;
            if (wp == a->key) LetGoOfKey(hwnd, *a);
            return 0;
        case WM_SETFOCUS:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_KILLFOCUS:
            // The key's release would go to the control that has the focus now.
            LetGoOfKey(hwnd, *a);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_DESTROY:
            // A window that goes never sees its release.
            LetGoOfKey(hwnd, *a);
            EndHold(hwnd, *a);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            delete a;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

HWND MakeArrow(HWND parent, const RECT& rect, face::ArrowDirection direction,
               const std::string& name, int id, ArrowActions actions) {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = ArrowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    HWND hwnd = CreateWindowExW(0, kClass, Wide(name).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(new Arrow{direction, std::move(actions)}));
    return hwnd;
}

bool ArrowHeld(HWND arrow) {
    const Arrow* a = Of(arrow);
    return a && a->held;
}

}  // namespace telvis::win32
