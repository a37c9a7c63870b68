/*
 * WindowSide32 keeps what the panel shows (the boxes' colours and texts, the menu's checks) in
 * shown_, and copies each change onto the edit controls and menu given by Attach. Before Attach or
 * after Detach, only shown_ changes. A hidden message window carries a 10 ms timer that calls
 * tick_ until tick_ is unset or returns false. Each pass over waiting messages or wait for them
 * starts that timer again through Pace. RunPendingEvents hands messages to dispatch_, or
 * translates and dispatches them itself. Critical and NoDevice print to stderr when unattended,
 * and otherwise show a message box whose owner comes from owner_.
 */
#include "win32/window_side.h"

#include <cstdio>
#include <iterator>

#include "win32/look.h"
#include "win32/message_loop.h"

namespace telvis::win32 {

namespace {

// The pacing timer's id on timer_window_; TimerProc handles only WM_TIMER with this id and passes
// every other message to DefWindowProcW.
constexpr UINT_PTR kTimer1 = 1;
constexpr UINT kTimer1Interval = 10;  // ms
// The most messages one pass hands on: a pass ends even while messages keep coming.
constexpr int kPassBound = 256;
// The longest a wait for events sleeps before it looks again.
constexpr DWORD kWaitBound = 50;  // ms

}  // namespace

WindowSide32::WindowSide32()
    : timer_window_(MakeMessageWindow(L"TelvisTimer1", &WindowSide32::TimerProc, this)) {}

WindowSide32::~WindowSide32() {
    if (timer_window_) DestroyWindow(timer_window_);
}

LRESULT CALLBACK WindowSide32::TimerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER && wp == kTimer1) {
        // A null pointer in GWLP_USERDATA skips the tick and leaves the timer running.
        auto* side = reinterpret_cast<WindowSide32*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (side) side->Tick();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void WindowSide32::Pace() {
    // pacing_ is true only when SetTimer succeeded, so after a failure the next Pace tries again.
    if (pacing_) return;
    pacing_ = SetTimer(timer_window_, kTimer1, kTimer1Interval, nullptr) != 0;
}

void WindowSide32::Tick() {
    // The timer stops when there is no tick function or it returns false; pacing_ goes false so
    // the next pass of events starts it again.
    if (!tick_ || !tick_()) {
        KillTimer(timer_window_, kTimer1);
        pacing_ = false;
    }
}

void WindowSide32::Attach(const std::array<HWND, 15>& boxes, HMENU menu,
                          const std::map<MenuItem, UINT>& items) {
    boxes_ = boxes;
    menu_ = menu;
    items_ = items;
    // The checks already held in shown_ are put on the new menu, so changes made while detached
    // show up.
    for (const auto& [item, id] : items_) {
        CheckMenuItem(menu_, id, MF_BYCOMMAND | (shown_.Checked(item) ? MF_CHECKED : 0));
    }
}

void WindowSide32::Detach() {
    boxes_ = {};
    menu_ = nullptr;
    items_.clear();
}

void WindowSide32::SetFirstColour(StatusBox box, Colour colour) {
    // Box numbers outside the panel's range are ignored; this colour only shows while SetBoxColour
    // has set none.
    if (ShownPanel::IsBox(box)) first_colours_[static_cast<size_t>(box)] = colour;
}

HBRUSH WindowSide32::PaintBox(StatusBox box, HDC dc) const {
    const Colour back = BoxColour(box);
    SetBkColor(dc, Ref(back));
    // The sync box has black text whatever the system's colours.
    SetTextColor(dc, box == 1 ? RGB(0, 0, 0) : GetSysColor(COLOR_WINDOWTEXT));
    return BrushOf(Ref(back));
}

void WindowSide32::SetBoxColour(StatusBox box, Colour colour) {
    if (!ShownPanel::IsBox(box)) return;
    shown_.SetColour(box, colour);
    // The control is only invalidated; the new colour shows when it is next painted, and PaintBox
    // reads it through BoxColour.
    if (HWND edit = boxes_[static_cast<size_t>(box)]) InvalidateRect(edit, nullptr, TRUE);
}

void WindowSide32::SetBoxText(StatusBox box, const std::string& text) {
    if (!ShownPanel::IsBox(box)) return;
    shown_.SetText(box, text);
    // The texts are the instrument's own single-byte strings.
    if (HWND edit = boxes_[static_cast<size_t>(box)]) SetWindowTextA(edit, text.c_str());
}

Colour WindowSide32::BoxColour(StatusBox box) const {
    if (!ShownPanel::IsBox(box)) return {};
    // The order is: the colour set for the box, then its first colour, then the system's window
    // colour.
    if (const auto& set = shown_.At(box).colour) return *set;
    if (const auto& first = first_colours_[static_cast<size_t>(box)]) return *first;
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    return Colour{GetRValue(window), GetGValue(window), GetBValue(window)};
}

std::string WindowSide32::BoxText(StatusBox box) const {
    return shown_.At(box).text;
}

bool WindowSide32::Checked(MenuItem item) const {
    return shown_.Checked(item);
}

void WindowSide32::SetChecked(MenuItem item, bool checked) {
    shown_.SetChecked(item, checked);
    auto it = items_.find(item);
    // shown_ is updated even while detached; the menu changes only when it is attached and the
    // item has a command id.
    if (menu_ && it != items_.end()) {
        CheckMenuItem(menu_, it->second, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    }
}

void WindowSide32::Beep() {
    MessageBeep(MB_OK);
}

void WindowSide32::Critical(const std::string& title, const std::string& text,
                            const std::string& detail) {
    // With no one to answer a box, the message goes to stderr as one line, with the detail after a
    // line break when there is one.
    if (unattended_) {
        std::fprintf(stderr, "telvis: %s: %s%s%s\n", title.c_str(), text.c_str(),
                     detail.empty() ? "" : "\n", detail.c_str());
        std::fflush(stderr);
        return;
    }
    ShowCritical(owner_ ? owner_() : nullptr, title, text, detail);
}

void WindowSide32::ShowCritical(HWND owner, const std::string& title, const std::string& text,
                                const std::string& detail) {
    // A message box has no details button: the detail follows the text after an empty line.
    std::string shown = text;
    if (!detail.empty()) shown += "\n\n" + detail;
    MessageBoxW(owner, FitLongWords(Wide(shown)).c_str(), Wide(title).c_str(),
                MB_OK | MB_ICONERROR | (owner ? 0 : MB_TASKMODAL));
}

void WindowSide32::NoDevice(const std::string& title, const std::string& text,
                            const std::string& detail) {
    // Without a choose_ callback, or when unattended, the error is shown as a plain critical box.
    if (unattended_ || !choose_) {
        Critical(title, text, detail);
        return;
    }
    if (ShowNoDevice(owner_ ? owner_() : nullptr, title, text, detail)) choose_();
}

namespace {

// This is shared by ShowNoDevice, which sets it, and NameButtons, which removes it.
HHOOK no_device_hook = nullptr;

// The box's second button says what it does: SERIAL DEVICES..., as wide as its text, and OK
// before it.
LRESULT CALLBACK NameButtons(int code, WPARAM wp, LPARAM lp) {
    // The hook removes itself at the box's first activation, so it renames the buttons of only
    // this box.
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wp);
        UnhookWindowsHookEx(no_device_hook);
        no_device_hook = nullptr;
        SetDlgItemTextW(box, IDYES, L"OK");
        HWND choose = GetDlgItem(box, IDNO);
        if (choose) {
            const wchar_t caption[] = L"SERIAL DEVICES...";
            SetWindowTextW(choose, caption);
            HDC dc = GetDC(choose);
            HGDIOBJ old =
                SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(choose, WM_GETFONT, 0, 0)));
            SIZE size{};
            GetTextExtentPoint32W(dc, caption, static_cast<int>(std::size(caption) - 1), &size);
            SelectObject(dc, old);
            ReleaseDC(choose, dc);
            RECT button, frame;
            GetWindowRect(choose, &button);
            GetWindowRect(box, &frame);
            // The button needs the caption's width plus 16 pixels. For example, a 120-pixel
            // caption on an 88-pixel button gives grow = 48, so the box and the button both get 48
            // pixels wider, and the button keeps its left edge.
            const int grow = size.cx + 16 - (button.right - button.left);
            if (grow > 0) {
                SetWindowPos(box, nullptr, 0, 0, frame.right - frame.left + grow,
                             frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
                POINT at{button.left, button.top};
                ScreenToClient(box, &at);
                SetWindowPos(choose, nullptr, at.x, at.y, button.right - button.left + grow,
                             button.bottom - button.top, SWP_NOZORDER);
            }
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

bool WindowSide32::ShowNoDevice(HWND owner, const std::string& title, const std::string& text,
                                const std::string& detail) {
    std::string shown = text;
    if (!detail.empty()) shown += "\n\n" + detail;
    no_device_hook = SetWindowsHookExW(WH_CBT, &NameButtons, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(owner, FitLongWords(Wide(shown)).c_str(), Wide(title).c_str(),
                                   MB_YESNO | MB_ICONERROR | (owner ? 0 : MB_TASKMODAL));
    // The box never activated, so the hook is still set and is removed here.
    if (no_device_hook) {
        UnhookWindowsHookEx(no_device_hook);
        no_device_hook = nullptr;
    }
    // True only for the second button, SERIAL DEVICES...; OK and any other close answer false.
    return answer == IDNO;
}

int WindowSide32::RunPendingEvents() {
    Pace();
    // All messages, user input included: the release of a held arrow comes this way.
    MSG msg;
    // At most kPassBound messages are handled, so a steady flow of messages cannot hold the caller
    // in one pass.
    for (int n = 0; n < kPassBound && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        if (msg.message == WM_QUIT) {
            // PeekMessageW has removed WM_QUIT from the queue; posting it again leaves it for the
            // outer loop.
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that waits for it
            break;
        }
        if (dispatch_) {
            dispatch_(msg);
        } else {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return OpenWindows();
}

int WindowSide32::WaitForEvents() {
    // Sleeps until a message comes when none is waiting; the pacing timer's tick is one, and
    // the wait is bounded besides.
    Pace();
    // The wait ends at kWaitBound even without a message; MWMO_INPUTAVAILABLE also wakes it for
    // input already in the queue but not yet removed.
    MsgWaitForMultipleObjectsEx(0, nullptr, kWaitBound, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return RunPendingEvents();
}

}  // namespace telvis::win32
