/*
 * Runs posted calls and single-shot timers for the event loop through one hidden message-only
 * window. Post queues the call and posts a private message, and each such message runs the oldest
 * queued call. Timers are window timers whose ids look up the stored callbacks. A WinTimer holds
 * only an id and routes Start, Stop and Active back to the loop's Arm, Disarm and Armed;
 * destroying it forgets the callback. Proc finds the loop through the window's user data, so once
 * the destructor clears that data, messages fall through to the default procedure.
 */
#include "win32/message_loop.h"

namespace telvis::win32 {

namespace {

constexpr wchar_t kClass[] = L"TelvisRun";
// WM_APP and above is the range the system leaves to applications, so this message cannot collide
// with a system message.
constexpr UINT kRunPosted = WM_APP + 1;

class WinTimer : public EventLoop::Timer {
public:
    WinTimer(MessageLoop& loop, UINT_PTR id) : loop_(loop), id_(id) {}
    ~WinTimer() override { loop_.Forget(id_); }
    void Start(std::chrono::milliseconds after) override {
        loop_.Arm(id_, static_cast<UINT>(after.count()));
    }
    void Stop() override { loop_.Disarm(id_); }
    bool Active() const override { return loop_.Armed(id_); }

private:
    MessageLoop& loop_;
    UINT_PTR id_;
};

}  // namespace

HWND MakeMessageWindow(const wchar_t* name, WNDPROC proc, void* owner) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    RegisterClassW(&wc);  // fails, harmlessly, once the class is there
    HWND hwnd = CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return hwnd;
}

// The window's user data points at this object, so the loop must stay where it was built for as
// long as the window lives.
MessageLoop::MessageLoop() : hwnd_(MakeMessageWindow(kClass, &MessageLoop::Proc, this)) {}

MessageLoop::~MessageLoop() {
    if (hwnd_) {
        // Clearing the user data first means any message that DestroyWindow still sends reaches
        // Proc with a null loop and goes to DefWindowProcW.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void MessageLoop::Post(std::function<void()> call) {
    posted_.push_back(std::move(call));
    PostMessageW(hwnd_, kRunPosted, 0, 0);
}

std::unique_ptr<EventLoop::Timer> MessageLoop::MakeTimer(std::function<void()> fire,
                                                         bool /*precise*/) {
    // Ids start at 1 and only grow, so no id is handed out twice in a loop's life, and a leftover
    // WinTimer cannot reach a newer timer.
    const UINT_PTR id = next_id_++;
    timers_[id] = std::move(fire);
    return std::make_unique<WinTimer>(*this, id);
}

void MessageLoop::Arm(UINT_PTR id, UINT ms) {
    armed_[id] = true;
    // A zero delay is raised to USER_TIMER_MINIMUM, so even an immediate timer fires from a later
    // WM_TIMER and never inside Start.
    SetTimer(hwnd_, id, ms > 0 ? ms : USER_TIMER_MINIMUM, nullptr);
}

void MessageLoop::Disarm(UINT_PTR id) {
    armed_.erase(id);
    KillTimer(hwnd_, id);
}

void MessageLoop::Forget(UINT_PTR id) {
    Disarm(id);
    timers_.erase(id);
}

void MessageLoop::RunPosted() {
    // One call per message: each runs from a pass of its own, as it was posted.
    if (posted_.empty()) return;
    std::function<void()> call = std::move(posted_.front());
    posted_.pop_front();
    call();
}

void MessageLoop::Fire(UINT_PTR id) {
    Disarm(id);  // single-shot
    const auto found = timers_.find(id);
    // A timer forgotten while its WM_TIMER was already queued finds no entry here, and the message
    // is dropped.
    if (found == timers_.end()) return;
    const std::function<void()> fire = found->second;  // it may go while it runs
    fire();
}

LRESULT CALLBACK MessageLoop::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* loop = reinterpret_cast<MessageLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (loop != nullptr) {
        if (msg == kRunPosted) {
            loop->RunPosted();
            return 0;
        }
        if (msg == WM_TIMER) {
            loop->Fire(static_cast<UINT_PTR>(wp));
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace telvis::win32
