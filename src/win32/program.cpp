/*
 * Builds and runs the Windows panel: the main window with its menus and panel controls, the help
 * window and the calibration window, all on one thread and one message loop. Program is a RunCore,
 * and window messages become Actions queued with origin Window. Do queues other work as a call, so
 * it runs from the action queue and not inside the current message. Each window class reaches its
 * member handler through Trampoline. Run dispatches messages until OpenWindows counts none, and
 * closing goes through the queue.
 */
#include "win32/program.h"

#include <commctrl.h>

#include <string_view>

#include "win32/arrow_button.h"
#include "win32/look.h"
#include "win32/port_dialog.h"

namespace telvis::win32 {

namespace {

// FolderLock's window search in platform.cpp compares against this same class name.
constexpr wchar_t kMainClass[] = L"TelvisForm1";
constexpr wchar_t kHelpClass[] = L"TelvisForm2";
constexpr wchar_t kCalibrationClass[] = L"TelvisForm3";

// Control ids: none is IDOK or IDCANCEL, which the dialog keys send.
constexpr int kBoxId = 1000;
// The id ranges keep control kinds apart: boxes from 1000, framed buttons from 2000, arrows from
// 3000, unframed buttons from 3500 and menu items from 100, each plus a number.
constexpr int kButtonId = 2000;
constexpr int kArrowId = 3000;
constexpr int kMenuId = 100;

// There is no WS_THICKFRAME and no WS_MAXIMIZEBOX, so the windows keep the size the twips layout
// gives them.
constexpr DWORD kFixedWindow = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

template <LRESULT (Program::*handler)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK Trampoline(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE is the first message that carries the creation parameter, the Program passed in
    // by MakeWindow. Any message before it finds no Program and goes to the default procedure.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* program = reinterpret_cast<Program*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (program == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    // Each class gets its own Trampoline instance, bound at compile time to one member handler.
    return (program->*handler)(hwnd, msg, wp, lp);
}

void Register(const wchar_t* name, WNDPROC proc, HBRUSH back, IconKind icon) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = back;
    wc.hIcon = IconOf(icon);
    wc.lpszClassName = name;
    // A second registration of the same name fails and leaves the first in place.
    RegisterClassW(&wc);
}

// A top-level window whose client area has its place and size in twips.
HWND MakeWindow(const wchar_t* cls, const char* caption, const face::WindowPlace& place, HMENU menu,
                Program* program) {
    const Twips tw;
    // The layout rectangle is the client area. OuterRect grows it by the frame, the caption and,
    // when there is one, the menu bar, so the client area keeps the layout size.
    const RECT r = OuterRect(tw(place.left), tw(place.top), tw(place.width), tw(place.height),
                             kFixedWindow, menu != nullptr);
    return CreateWindowExW(0, cls, Wide(caption).c_str(), kFixedWindow | WS_CLIPCHILDREN, r.left,
                           r.top, r.right - r.left, r.bottom - r.top, nullptr, menu,
                           GetModuleHandleW(nullptr), program);
}

// Brings a window forward, out of the task bar if it was minimised.
void Present(HWND hwnd) {
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    // SW_SHOW after the restore also shows a window that was hidden rather than minimised.
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
}

void SetFont(HWND hwnd) {
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(PanelFont()), FALSE);
}

}  // namespace

Program::Program(PortControl& port, RawDevice& raw, const std::filesystem::path& data_dir,
                 const std::filesystem::path& installed_help, PortSetup& setup, PortLister list)
    : RunCore(
          side_, port, raw, data_dir, installed_help, loop_,
          [](Panel& panel, EventLoop& loop) { return std::make_unique<ActionQueue>(panel, loop); }),
      setup_(setup),
      list_(std::move(list)) {
    // All three classes are registered once per process, by the first Program built.
    static const bool registered = [] {
        Register(kMainClass, &Trampoline<&Program::MainMessage>,
                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), IconKind::Smile);
        Register(kHelpClass, &Trampoline<&Program::HelpMessage>,
                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), IconKind::Book);
        // The calibration class paints its background light cyan, and its WM_CTLCOLORSTATIC answer
        // uses the same colour for the labels.
        Register(kCalibrationClass, &Trampoline<&Program::CalibrationMessage>, BrushOf(kLightCyan),
                 IconKind::Exclamation);
        return true;
    }();
    (void)registered;
    // The pacing timer runs during a hold or a transmission only.
    side_.OnTick([this] { return Tick(); });
    // These callbacks let the window side ask for the count of open windows, dispatch messages in
    // its own event passes, and find the owner for its boxes.
    side_.CountWindows([this] { return OpenWindows(); });
    side_.OnDispatch([this](MSG& msg) { Dispatch(msg); });
    side_.OwnerOf([this] { return ModalOwner(); });
    // The NO DEVICE CHOSEN box's SERIAL DEVICES...: the dialog opens from the message loop,
    // once the operation that failed has ended.
    side_.OnChooseDevices([this] { Do([this] { OpenSerialDevices(); }); });
    UsePorts(setup);
}

Program::~Program() {
    // Calibration and help are destroyed before main. Each WM_DESTROY handler clears its own
    // member.
    for (HWND* w : {&calibration_, &help_, &main_}) {
        if (*w) DestroyWindow(*w);
    }
}

int Program::OpenWindows() const {
    // Once the run is shut down the main window no longer counts, even if it still exists. With
    // only the main window left, the count is 0 and Run ends.
    int open = main_ != nullptr && !ShutDown() ? 1 : 0;
    if (help_) ++open;
    if (calibration_) ++open;
    return open;
}

HWND Program::ModalOwner() const {
    HWND active = GetActiveWindow();
    // The active window wins when it is one of the three. Otherwise the owner is the main window
    // if it is visible, else null and boxes have no owner.
    if (active && (active == main_ || active == help_ || active == calibration_)) return active;
    return main_ && IsWindowVisible(main_) ? main_ : nullptr;
}

void Program::Do(std::function<void()> op) {
    // The queued call ignores the Panel it is given; it uses the queue only to run op later, from
    // the action queue.
    actions().EnqueueCall(Origin::Window, [op = std::move(op)](Panel&) { op(); });
}

void Program::Act(const Action& action) {
    actions().Enqueue(Origin::Window, action);
}

void Program::Release() {
    // The arrows' release callback comes here to end the hold that Action::Pressed began.
    actions().Release(Origin::Window);
}

void Program::Dispatch(MSG& msg) {
    // The dialog keys (Tab, the focus order) in each of the program's windows.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    // Only the program's own windows get dialog-key handling here; other windows' messages are
    // translated and dispatched plainly.
    if (root && (root == main_ || root == calibration_ || root == help_) &&
        IsDialogMessageW(root, &msg)) {
        return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Program::Start() {
    // BuildMain comes first so the window side is attached to the boxes and the menu before
    // RunCore::Start. The window is shown only after that, and not at all when the start ended in
    // shut-down.
    BuildMain();
    RunCore::Start();
    if (ShutDown() || main_ == nullptr) return;
    ShowWindow(main_, SW_SHOW);
    UpdateWindow(main_);
    SetForegroundWindow(main_);
    SetFocus(syn_);
    // The recorded focus is what KeepFocus restores if the window is reactivated before it records
    // another.
    last_focus_ = GetFocus();
}

int Program::Run() {
    MSG msg;
    while (OpenWindows() > 0) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW returns 0 on WM_QUIT and -1 on error, and either one ends the loop.
        if (got <= 0) break;
        Dispatch(msg);
    }
    return 0;
}

void Program::BuildMain() {
    // The menus first: the window is made with its menu bar.
    HMENU bar = CreateMenu();
    std::map<std::string, HMENU> menus;
    std::map<MenuItem, UINT> items;
    int i = 0;
    for (const face::LayoutMenu& entry : face::MenuEntries()) {
        // Every entry, popup or item, uses up one id, so an item's id is 100 plus its place in the
        // table.
        const UINT id = static_cast<UINT>(kMenuId + i++);
        // menus.at throws when an entry names a parent that has not appeared earlier in the table.
        HMENU parent = entry.parent.empty() ? bar : menus.at(entry.parent);
        const std::wstring caption = Wide(entry.caption);
        if (entry.command == face::MenuCommand::Menu) {
            HMENU popup = CreatePopupMenu();
            AppendMenuW(parent, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup),
                        caption.c_str());
            menus[entry.name] = popup;
            continue;
        }
        // A window_only item gets a separator above it when it sits inside a popup, but not on the
        // bar.
        if (entry.window_only && parent != bar) AppendMenuW(parent, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(parent, MF_STRING, id, caption.c_str());
        menu_items_[static_cast<int>(id)] = &entry;
        // items maps BEEPCOM and each port item to its menu id, for the window side.
        if (entry.command == face::MenuCommand::Beep) items[MenuItem::BEEPCOM] = id;
        if (entry.command == face::MenuCommand::Port) items[PortItem(entry.number)] = id;
    }

    main_ = MakeWindow(kMainClass, face::kMainTitle, face::kMainClient, bar, this);
    // The controls are the window's own children, frames painted beneath them, so that the
    // focus order can run across the frames: they are made in that order, which is the order
    // Tab follows, and the labels after them.
    std::vector<std::pair<const face::LayoutPart*, int>> parts;  // with the index of each
    int index = 0;
    // Each part keeps its index in the full table, and that index gives its button or arrow id, so
    // ids do not depend on the focus order.
    for (const face::LayoutPart& part : face::PanelParts()) parts.push_back({&part, index++});
    auto make = [&](const face::LayoutPart& part, int n) {
        const face::LayoutFrame& frame = face::PanelFrames()[static_cast<size_t>(part.frame)];
        Control(main_, part, frame.left, frame.top, n);
    };
    // Only parts named in FocusOrder are made here, in that order; the labels come in the next
    // loop.
    for (const char* name : face::FocusOrder()) {
        for (const auto& [part, n] : parts) {
            if (std::string_view(part->name) == name) make(*part, n);
        }
    }
    for (const auto& [part, n] : parts) {
        if (part->kind == face::PartKind::Label) make(*part, n);
    }
    // Attach gets the boxes_ array that Control filled, the menu bar and the menu item ids.
    side_.Attach(boxes_, bar, items);
}

void Program::Control(HWND parent, const face::LayoutPart& part, int dx, int dy, int n) {
    const Twips tw;
    // The frame's origin plus the part's offset, both in the layout's twips, are converted by
    // Twips into window coordinates.
    const int x = tw(dx + part.left), y = tw(dy + part.top);
    const int w = tw(part.width), h = tw(part.height);
    const face::AccessibleText* about = face::AccessibleTextOf(part.name);
    HWND hwnd = nullptr;
    switch (part.kind) {
        case face::PartKind::Box: {
            // A box's id is 1000 plus its box number. boxes_ and box_of_ map between the number
            // and the window in both directions.
            const int id = kBoxId + part.box;
            hwnd = CreateWindowExW(
                WS_EX_CLIENTEDGE, L"EDIT", L"",
                WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, x, y, w, h,
                parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                GetModuleHandleW(nullptr), nullptr);
            boxes_[static_cast<size_t>(part.box)] = hwnd;
            // Its text is its value; its name is the control it shows ("SYNC").
            if (about) NameForAssistiveTechnology(hwnd, about->name);
            box_of_[hwnd] = part.box;
            if (part.yellow) {
                // Boxes marked yellow pass that colour to the window side as their first colour.
                side_.SetFirstColour(part.box, Colour{static_cast<uint8_t>(face::kYellow.r),
                                                      static_cast<uint8_t>(face::kYellow.g),
                                                      static_cast<uint8_t>(face::kYellow.b)});
            }
            break;
        }
        case face::PartKind::Button: {
            // Drawn by the window from its caption; the button's own text is its accessible
            // name, which says what it does where the caption cannot (the two GAIN buttons).
            const int id = (part.frame < 0 ? kArrowId + 500 : kButtonId) + n;
            const char* name = about ? about->name : part.caption;
            hwnd = CreateWindowExW(0, L"BUTTON", Wide(name).c_str(),
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, x, y, w, h,
                                   parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
            buttons_[id] = &part;
            // The framed SYN button is kept so it can take the focus when the main window first
            // shows.
            if (part.frame >= 0 && part.control == telvis::Control::SYN) syn_ = hwnd;
            break;
        }
        case face::PartKind::Arrow: {
            const Arrow arrow = part.arrow;
            ArrowActions actions;
            // The arrow control reports a press, a release and a tap. Press and tap queue actions
            // for this arrow, and release ends the hold.
            actions.press = [this, arrow] { Act(Action::Pressed(arrow)); };
            actions.release = [this] { Release(); };
            actions.tap = [this, arrow] { Act(Action::Tapped(arrow)); };
            RECT r{x, y, x + w, y + h};
            hwnd = MakeArrow(parent, r, part.direction, about ? about->name : part.name,
                             kArrowId + n, std::move(actions));
            arrows_[hwnd] = &part;
            // Arrows get tooltips whose text is asked for at display time, through WM_NOTIFY and
            // ShowTip.
            AddTip(parent, hwnd);
            break;
        }
        case face::PartKind::Label:
            hwnd = CreateWindowExW(0, L"STATIC", Wide(part.caption).c_str(),
                                   WS_CHILD | WS_VISIBLE | SS_LEFT, x, y, w, h, parent, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
            labels_.push_back(hwnd);
            break;
    }
    // Every kind of part gets the panel font, so edits and labels match what the owner-drawn
    // buttons draw with.
    SetFont(hwnd);
}

LRESULT Program::MainMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT: {
            // The four frames: teal, an etched edge, the caption on it.
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            const Twips tw;
            HGDIOBJ old_font = SelectObject(dc, PanelFont());
            TEXTMETRICW tm;
            GetTextMetricsW(dc, &tm);
            for (const face::LayoutFrame& f : face::PanelFrames()) {
                // Each frame is filled teal, and its etched edge starts half a text height down,
                // so the caption written at the frame's top sits across the line.
                RECT r{tw(f.left), tw(f.top), tw(f.left + f.width), tw(f.top + f.height)};
                FillRect(dc, &r, BrushOf(kTeal));
                RECT edge = r;
                edge.top += tm.tmHeight / 2;
                DrawEdge(dc, &edge, EDGE_ETCHED, BF_RECT);
                SetBkColor(dc, kTeal);
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                const std::wstring caption = L" " + Wide(f.caption) + L" ";
                // The spaces around the caption, drawn on teal, break the edge on either side of
                // the text.
                TextOutW(dc, r.left + 6, r.top, caption.c_str(), static_cast<int>(caption.size()));
            }
            SelectObject(dc, old_font);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            HWND control = reinterpret_cast<HWND>(lp);
            HDC dc = reinterpret_cast<HDC>(wp);
            // The window side chooses a box's colours and returns the brush for its background.
            if (auto it = box_of_.find(control); it != box_of_.end()) {
                return reinterpret_cast<LRESULT>(side_.PaintBox(it->second, dc));
            }
            SetBkColor(dc, kTeal);  // the labels, on their frames
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(BrushOf(kTeal));
        }
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            auto it = buttons_.find(static_cast<int>(item->CtlID));
            // Owner-drawn items that are not panel buttons go to the default procedure.
            if (it == buttons_.end()) break;
            const face::LayoutPart& part = *it->second;
            const bool sunken = (item->itemState & ODS_SELECTED) != 0;
            RECT r = item->rcItem;
            FillRect(item->hDC, &r,
                     part.yellow ? BrushOf(kYellow) : GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(item->hDC, &r, sunken ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
            SetBkMode(item->hDC, TRANSPARENT);
            SetTextColor(item->hDC, GetSysColor(COLOR_BTNTEXT));
            HGDIOBJ old_font = SelectObject(item->hDC, PanelFont());
            RECT text = r;
            // When pressed, the caption moves one pixel down and right, along with the sunken
            // edge.
            if (sunken) OffsetRect(&text, 1, 1);
            DrawTextA(item->hDC, part.caption, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SelectObject(item->hDC, old_font);
            if (item->itemState & ODS_FOCUS) {
                InflateRect(&r, -3, -3);
                DrawFocusRect(item->hDC, &r);
            }
            // TRUE tells the system the item has been drawn.
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            // A non-zero lParam means a control's notification; zero means a menu command, which
            // is looked up by id.
            if (lp != 0) {
                auto it = buttons_.find(id);
                // Only BN_CLICKED from a known button becomes an action; notifications from the
                // boxes are ignored.
                if (HIWORD(wp) == BN_CLICKED && it != buttons_.end()) {
                    const telvis::Control control = it->second->control;
                    Act(Action::Clicked(control));
                }
                return 0;
            }
            auto it = menu_items_.find(id);
            if (it == menu_items_.end()) return 0;
            const face::LayoutMenu& entry = *it->second;
            const int n = entry.number;
            switch (entry.command) {
                case face::MenuCommand::Menu:
                    break;
                case face::MenuCommand::Help:
                    OpenHelp();
                    break;
                case face::MenuCommand::Beep:
                    // BEEP only toggles, so it takes no number and passes 0.
                    Act(Action::Numbered(Action::Kind::ToggleBeep, 0));
                    break;
                case face::MenuCommand::Port:
                    Act(Action::Numbered(Action::Kind::Port, n));
                    break;
                case face::MenuCommand::SerialDevices:
                    // The dialog opens from the queue rather than inside this message, after what
                    // is already queued.
                    Do([this] { OpenSerialDevices(); });
                    break;
                case face::MenuCommand::Save:
                    Act(Action::Numbered(Action::Kind::Save, n));
                    break;
                case face::MenuCommand::Recall:
                    Act(Action::Numbered(Action::Kind::Recall, n));
                    break;
                case face::MenuCommand::Calibrate:
                    OpenCalibration();
                    break;
            }
            return 0;
        }
        case WM_ACTIVATE:
            // On reactivation the focus goes back to the control that had it at deactivation, and
            // returning 0 keeps DefWindowProcW from setting focus itself.
            if (KeepFocus(hwnd, wp, last_focus_)) return 0;
            break;
        case WM_NOTIFY:
            if (ShowTip(lp)) return 0;
            break;
        case WM_CLOSE:
            // WM_CLOSE does not destroy the window here; CloseMain decides whether and when it
            // goes.
            CloseMain();
            return 0;
        case WM_QUERYENDSESSION:
            // The end of the session is agreed to at once, and the closing work waits for
            // WM_ENDSESSION to confirm it.
            return TRUE;
        case WM_ENDSESSION:
            if (wp) EndSession();
            return 0;
        case WM_DESTROY:
            // Every reference to the window's children is dropped, so nothing later uses a
            // destroyed handle. main_ going null also takes the window out of OpenWindows.
            ForgetControlsOf(hwnd);
            side_.Detach();
            boxes_ = {};
            box_of_.clear();
            main_ = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void Program::AddTip(HWND window, HWND arrow) {
    HWND& tips = tips_[window];
    // There is one tooltip window per top-level window; the first arrow creates it and later
    // arrows share it.
    if (tips == nullptr) {
        tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every version of the common controls
    // TTF_IDISHWND makes uId the arrow's handle, which ShowTip reads back from idFrom.
    // TTF_SUBCLASS lets the tooltip watch the arrow's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(arrow);
    // The text is asked for each time the tip shows, so a level in the tip reflects the panel at
    // that moment.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

bool Program::KeepFocus(HWND hwnd, WPARAM wp, HWND& kept) {
    if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Only a child of this window is remembered, so focus in another window is never restored
        // into this one.
        if (focus && IsChild(hwnd, focus)) kept = focus;
        return false;
    }
    // When nothing is kept, or the kept control has since been destroyed, the default activation
    // handling runs.
    if (!kept || !IsWindow(kept)) return false;
    SetFocus(kept);
    return true;
}

void Program::ForgetControlsOf(HWND hwnd) {
    for (auto it = arrows_.begin(); it != arrows_.end();) {
        // Arrows are keyed by their own handle, so the arrows of the closing window are found by
        // asking whether each one is its child.
        it = IsChild(hwnd, it->first) ? arrows_.erase(it) : std::next(it);
    }
    tips_.erase(hwnd);
}

bool Program::ShowTip(LPARAM lp) {
    auto* header = reinterpret_cast<NMHDR*>(lp);
    // Other notifications go on to the default procedure.
    if (header->code != TTN_GETDISPINFOW) return false;
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(lp);
    auto it = arrows_.find(reinterpret_cast<HWND>(header->idFrom));
    if (it == arrows_.end()) return false;
    const face::AccessibleText* about = face::AccessibleTextOf(it->second->name);
    if (about == nullptr) return false;
    // An arrow with a level shows a description of the panel's current level for it; any other
    // arrow shows its name.
    tip_ = Wide(about->level != nullptr
                    ? face::LevelDescription(*about, face::ArrowLevel(panel(), it->second->arrow))
                    : std::string(about->name));
    // tip_ is a member so the buffer outlives this handler while the tooltip reads it.
    info->lpszText = tip_.data();
    return true;
}

void Program::CloseMain() {
    // While panel().Refuses() is true, or once the run is shut down, a close is ignored and the
    // window stays.
    if (panel().Refuses() || ShutDown()) return;
    // After what runs now: a held arrow is let go first.
    if (panel().Holding()) Release();
    // The close is queued behind the current work. ShutDown is checked again because a session end
    // may have closed everything in the meantime.
    Do([this] {
        if (ShutDown()) return;
        RunCore::CloseAll();  // nothing waiting is sent after the closing bytes
        if (main_) DestroyWindow(main_);
    });
}

void Program::EndSession() {
    // Every top-level window gets WM_ENDSESSION; ending_ lets only the first of them run this.
    if (ShutDown() || ending_) return;
    ending_ = true;
    // Windows ends the process once the message is answered, whatever runs below it: nobody is
    // left to answer a box, and the shut-down runs now, also inside an action's event pass
    // (between two steps of a hold, between two groups of a transmission, under a box). What
    // that action would still send then finds the port closed.
    side_.Unattended();
    if (panel().Holding()) Release();
    DismissBoxes();
    CloseEvery();
    // session_end_ is an extra hook, run last when it is set.
    if (session_end_) session_end_();
}

void Program::CloseEvery() {
    // The panel closes the calibration first, and the window is then destroyed if that did not
    // already remove it.
    if (calibration_) {
        panel().CloseCalibration();
        if (calibration_) DestroyWindow(calibration_);
    }
    if (help_) DestroyWindow(help_);
    // Also during a transmission: Windows ends the process once the session's end is answered.
    if (!ShutDown()) {
        MarkShutDown();
        panel().ShutDown();
        actions().Close();
    }
    // Destroying main clears main_ in WM_DESTROY. With the run shut down, OpenWindows then counts
    // no main window either way.
    if (main_) DestroyWindow(main_);
}

namespace {

// A message box (a dialog of the system's class) or SERIAL DEVICES, on screen.
bool IsBox(HWND hwnd) {
    if (!IsWindowVisible(hwnd)) return false;
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    // #32770 is the system's dialog class, which message boxes use.
    return std::wstring_view(cls) == L"#32770" || std::wstring_view(cls) == kPortDialogClass;
}

BOOL CALLBACK CancelBox(HWND hwnd, LPARAM) {
    // Cancel, as Esc gives.
    if (IsBox(hwnd)) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // TRUE carries the search on through every window of the thread, so all open boxes are
    // cancelled.
    return TRUE;
}

BOOL CALLBACK FindBox(HWND hwnd, LPARAM found) {
    if (!IsBox(hwnd)) return TRUE;
    *reinterpret_cast<bool*>(found) = true;
    // FALSE stops the search at the first box found.
    return FALSE;
}

}  // namespace

void Program::DismissBoxes() {
    // The cancels are posted messages, so each box closes when its own modal loop next reads the
    // queue.
    EnumThreadWindows(GetCurrentThreadId(), &CancelBox, 0);
}

bool Program::BoxOpen() {
    bool found = false;
    EnumThreadWindows(GetCurrentThreadId(), &FindBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool Program::OperatorAnswering() const {
    // The operator counts as answering whenever a message box or SERIAL DEVICES is on screen on
    // this thread.
    return BoxOpen();
}

std::optional<bool> Program::AskForInstrument(int port) {
    // ChoosePort's bool always fills the optional: true when a port was chosen, false when the
    // dialog was cancelled.
    return ChoosePort(port, true);
}

void Program::OpenSerialDevices() {
    if (panel().Refuses()) return;
    const int in_use = panel().state.PORT_NUMBER;
    // A port number outside kFirstPort to kLastPort falls back to kFirstPort.
    const int port = in_use >= kFirstPort && in_use <= kLastPort ? in_use : kFirstPort;
    // While nobody has chosen the device of the port in use, the dialog puts the start-up's
    // question about it.
    if (!ChoosePort(port, !setup_.map().Chosen(port))) return;
    // The device a page shows; a start-up that found no device for the port in use goes now.
    actions().DevicesChanged();
}

void Program::OpenHelp() {
    if (panel().Refuses()) return;
    // There is only one help window; another request brings the open one forward.
    if (help_) {
        Present(help_);
        return;
    }
    help_ = MakeWindow(kHelpClass, face::kHelpTitle, face::kHelpClient, nullptr, this);
    const Twips tw;
    help_box_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE |
                                    ES_AUTOVSCROLL | ES_WANTRETURN,
                                tw(face::kHelpBox.left), tw(face::kHelpBox.top),
                                tw(face::kHelpBox.width), tw(face::kHelpBox.height), help_, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    SetFont(help_box_);
    NameForAssistiveTechnology(help_box_, "help text");
    // A limit of zero lifts the edit box's default text limit, so a long help file fits.
    SendMessageW(help_box_, EM_SETLIMITTEXT, 0, 0);
    // A help file that cannot be read is reported, and the window shows an empty box. The
    // file is single-byte text, shown as it stands.
    const std::string text = panel().ReadHelp(HelpPath());  // looked for at each opening
    // SetWindowTextA passes the bytes through the system's ANSI code page.
    SetWindowTextA(help_box_, text.c_str());
    ShowWindow(help_, SW_SHOW);
    SetForegroundWindow(help_);
    SetFocus(help_box_);
}

LRESULT Program::HelpMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetBkColor(dc, kDarkGreen);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(BrushOf(kDarkGreen));
        }
        case WM_SETCURSOR:
            // The help text shows the arrow pointer, not the text box's I-beam.
            if (reinterpret_cast<HWND>(wp) == help_box_ && LOWORD(lp) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_ACTIVATE:
            // Activation always puts the focus in the text box, and returning 0 stops the default
            // procedure from moving it to the window.
            if (LOWORD(wp) != WA_INACTIVE && help_box_) {
                SetFocus(help_box_);
                return 0;
            }
            break;
        case WM_CLOSE:
            // Unlike the other two windows, help is destroyed at once, without going through the
            // action queue.
            DestroyWindow(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wp) EndSession();
            return 0;
        case WM_DESTROY:
            // Clearing both lets OpenHelp make a new window next time and takes help out of
            // OpenWindows.
            help_ = nullptr;
            help_box_ = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void Program::OpenCalibration() {
    if (panel().Refuses()) return;
    if (calibration_) {
        Present(calibration_);
        return;
    }
    calibration_ = MakeWindow(kCalibrationClass, face::kCalibrationTitle, face::kCalibrationClient,
                              nullptr, this);
    // The arrows in focus order (as the table holds them), the labels after them.
    int n = 0;
    for (const face::LayoutPart& part : face::CalibrationParts()) {
        // n counts every part, arrows and labels alike, so an arrow's id is 3100 plus its place in
        // the table.
        if (part.kind == face::PartKind::Arrow) Control(calibration_, part, 0, 0, 100 + n);
        ++n;
    }
    n = 0;
    for (const face::LayoutPart& part : face::CalibrationParts()) {
        if (part.kind == face::PartKind::Label) Control(calibration_, part, 0, 0, 100 + n);
        ++n;
    }
    // GetDlgItem finds the arrow by id. When there is none, no focus is set and the system's
    // default stands.
    calibration_focus_ = GetDlgItem(calibration_, kArrowId + 100 + 3);  // LEFT_AUD_UP
    ShowWindow(calibration_, SW_SHOW);
    SetForegroundWindow(calibration_);
    if (calibration_focus_) SetFocus(calibration_focus_);
}

LRESULT Program::CalibrationMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetBkColor(dc, kLightCyan);  // the labels share the window's colour
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(BrushOf(kLightCyan));
        }
        case WM_ACTIVATE:
            // calibration_focus_ starts at the chosen arrow and then follows the focus across
            // deactivations.
            if (KeepFocus(hwnd, wp, calibration_focus_)) return 0;
            break;
        case WM_NOTIFY:
            if (ShowTip(lp)) return 0;
            break;
        case WM_CLOSE:
            // Like the main window, the calibration window closes through the queue and not at
            // once.
            CloseCalibration();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wp) EndSession();
            return 0;
        case WM_DESTROY:
            ForgetControlsOf(hwnd);
            calibration_ = nullptr;
            calibration_focus_ = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void Program::CloseCalibration() {
    // The request is ignored when no calibration window is open or while the panel refuses.
    if (panel().Refuses() || calibration_ == nullptr) return;
    if (panel().Holding()) Release();
    Do([this] {
        // Checked again because the window may have gone between queueing and running, for example
        // through CloseEvery.
        if (calibration_ == nullptr) return;
        // The gains kept and the closing byte sent, then the window goes.
        panel().CloseCalibration();
        if (calibration_) DestroyWindow(calibration_);
    });
}

bool Program::ChoosePort(int port, bool question) {
    // With no lister, the dialog gets an empty list and can only take a typed address or be
    // cancelled.
    std::vector<WindowsPort> ports = list_ ? list_() : std::vector<WindowsPort>{};
    std::string current;
    try {
        // An exception while reading the current device is caught and leaves current empty, so the
        // dialog still opens.
        if (setup_.map().Chosen(port)) current = setup_.map().Device(port);
    } catch (const std::exception&) {
    }
    const std::optional<std::string> chosen = AskPort(ModalOwner(), port, current, ports, question);
    if (!chosen) return false;
    std::array<std::string, kLastPort> devices;
    // Only this port's slot is filled, at index port - kFirstPort; the other slots stay empty
    // strings.
    devices[static_cast<size_t>(port - kFirstPort)] = *chosen;
    try {
        setup_.Apply(devices);
    } catch (const std::exception& e) {
        // The choice is in use for this run all the same.
        MessageBoxW(
            ModalOwner(),
            Wide(std::string("The port is set for this run but could not be kept:\n") + e.what())
                .c_str(),
            Wide(face::kSerialDevicesTitle).c_str(), MB_OK | MB_ICONWARNING);
    }
    // True even when keeping the choice failed, because it still applies to this run.
    return true;
}

}  // namespace telvis::win32
