// The run's event loop on the Windows message loop: a message-only window of the program's
// thread takes the posted calls (PostMessage) and the single-shot timers (SetTimer), so that
// they run from the message loop, or from a pass of events inside an action, never inside the
// call that asked for them.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "runcore/event_loop.h"

namespace telvis::win32 {

// A message-only window of the class `name` (registered at its first use), whose messages go to
// `proc`, with `owner` in its user data.
HWND MakeMessageWindow(const wchar_t* name, WNDPROC proc, void* owner);

class MessageLoop : public EventLoop {
public:
    MessageLoop();
    ~MessageLoop() override;
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    void Post(std::function<void()> call) override;
    std::unique_ptr<Timer> MakeTimer(std::function<void()> fire, bool precise = false) override;

    // For the timers.
    void Arm(UINT_PTR id, UINT ms);
    void Disarm(UINT_PTR id);
    bool Armed(UINT_PTR id) const { return armed_.count(id) != 0; }
    void Forget(UINT_PTR id);

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void RunPosted();
    void Fire(UINT_PTR id);

    HWND hwnd_ = nullptr;
    std::deque<std::function<void()>> posted_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    std::map<UINT_PTR, bool> armed_;
    UINT_PTR next_id_ = 1;
};

}  // namespace telvis::win32
