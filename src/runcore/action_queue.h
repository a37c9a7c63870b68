// The one queue of the operator's actions on the panel. The window, scripts on the control
// socket and a browser all act through it: each action runs on its own, in the order it came,
// never inside another's hold, transmission or message box, and every viewer is told of every
// change the panel makes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "panel/action.h"
#include "panel/panel.h"
#include "runcore/event_loop.h"

namespace telvis {

class ActionQueue {
public:
    using Id = unsigned long long;
    // Called exactly once per action: at its first failure (while the operator may still have
    // its box in front of him), or when it ends, or when it is dropped.
    using Done = std::function<void(const Outcome&)>;

    // Its drains and timers run from `loop`.
    ActionQueue(Panel& panel, EventLoop& loop);
    virtual ~ActionQueue();
    ActionQueue(const ActionQueue&) = delete;
    ActionQueue& operator=(const ActionQueue&) = delete;

    // How many actions of one origin may be in the queue (waiting or running, until answered)
    // at once: from one caller, and from all of that origin's; 0 bounds nothing. Past either
    // bound an action is refused, so that no flood fills the queue in front of everybody else's.
    // The window's own actions are never bounded.
    struct WaitingBound {
        int per_caller = 0;
        int per_origin = 0;
    };
    static constexpr WaitingBound BoundOf(Origin origin) {
        switch (origin) {
            case Origin::Window:
                return {};
            case Origin::Script:  // a connection has one request in the queue at a time
                return {0, 32};
            case Origin::Browser:  // by page
                return {16, 0};
            case Origin::Api:  // by the caller's address
                return {16, 32};
            case Origin::Osc:  // every datagram is a caller of its own
                return {0, 32};
            case Origin::Ember:  // by connection
                return {16, 32};
        }
        return {};
    }

    // Queues `action` from `origin` (`client` tells a browser or connection from another; 0
    // for the window). It never runs inside this call, whoever makes it: an action runs event
    // passes between its bytes, in which the caller's socket, page or window may go, so it
    // starts from the event loop's own stack (at its next pass when nothing runs, else after
    // everything queued before it). A window's action while the panel sends its whole state is
    // refused, as a click always was; other origins wait. Returns the action's id; 0 when the
    // origin's WaitingBound refuses it, and then `done` is never called: the caller answers that
    // its own way. `caller` is what counts against the bound per caller when that is not the client
    // (the API's address).
    Id Enqueue(Origin origin, const Action& action, Done done = {}, Id client = 0,
               const std::string& caller = {});
    // The same for an operation of the program's own (the start-up) or of a page (its help).
    Id EnqueueCall(Origin origin, std::function<void(Panel&)> call, Done done = {}, Id client = 0);
    // Runs what waits now, for the program's own start-up before its window is shown: called
    // from main()'s stack, never from a surface's signal. Nothing when something runs already.
    void RunWaiting();

    // A Press whose `number` is above 0 is released after that many ms of its hold.
    // The release of the arrow that (origin, client) holds. Acts at once, never queued: drops
    // that requester's presses that have not begun (a release wins over a late press) and ends
    // its running hold.
    void Release(Origin origin, Id client = 0);

    // What every viewer shows; current whenever the change is told.
    const PanelView& View() const { return view_; }
    Panel& panel() { return panel_; }
    bool Busy() const { return running_; }
    // Nothing runs and nothing waits: everything handed to the queue has been answered.
    bool Idle() const { return !running_ && pending_.empty(); }
    // How many actions wait their turn.
    int Waiting() const { return static_cast<int>(pending_.size()); }
    // Where the operations that ran came from, the window's keys (its arrows' one-step taps)
    // apart from its mouse; reads of the state are no operations.
    enum class Source { Window, Keyboard, Page, Api, Osc, Script, Ember };
    static constexpr size_t kSources = 7;
    uint64_t Ran(Source source) const { return ran_[static_cast<size_t>(source)]; }
    // Where the operation now running came from; nothing when none runs.
    std::optional<Origin> Running() const;

    // The device behind a port number, for the view.
    void SetDeviceOf(std::function<std::string(int port)> device_of);
    std::string DeviceOf(int port) const { return device_of_ ? device_of_(port) : std::string(); }
    // Which memories hold a record: looked at now and after every operation.
    void SetMemoriesOf(std::function<std::vector<int>()> memories);
    // Whether somebody chose the device behind a port (the ports file or --port).
    void SetChosen(std::function<bool(int port)> chosen) { chosen_ = std::move(chosen); }
    bool Chosen(int port) const { return chosen_ ? chosen_(port) : true; }
    // The instrument's name (--name), in every view from now on; empty: none.
    void SetName(const std::string& name);
    // What Action::Kind::Raise does: bring the main window to the front.
    void SetRaise(std::function<void()> raise) { raise_ = std::move(raise); }
    // The main window has closed: what waits is dropped, and so is whatever comes later from
    // anybody but the windows still open (CAL AUDIO's arrows work until it closes too).
    void Close();

    // What the panel waits for the operator for, when a question, a box or a dialog of his
    // holds the queue up; empty when it is not waiting for him. A script's or a page's action
    // that has waited kOperatorWait meanwhile is answered with it ("NOT DONE") and dropped,
    // so that nobody's request waits on a box for ever; the operator's own actions wait.
    void SetAwaited(std::function<std::string()> awaited) { awaited_ = std::move(awaited); }
    std::string Awaiting() const { return awaited_ ? awaited_() : std::string(); }
    static constexpr std::chrono::milliseconds kOperatorWait{3000};
    void SetOperatorWait(std::chrono::milliseconds wait) { operator_wait_ = wait; }

    // Looks for a change a viewer would see and tells of it; the queue does so itself when an
    // operation starts, fails and ends, the program at each tick of a hold or a transmission
    // and after a change of its own (a device chosen).
    void Check();

    // Told after every change of the view, and of every operation that ran, with its outcome.
    void OnChanged(std::function<void()> changed) { changed_.push_back(std::move(changed)); }
    void OnFinished(std::function<void(Id id, const Outcome& outcome)> finished) {
        finished_.push_back(std::move(finished));
    }
    // The devices behind the ports have changed (SERIAL DEVICES... OK): the view tells of the
    // new device, and the start-up goes now if it is owed (skipped or failed at the start).
    void DevicesChanged();

private:
    struct Entry {
        Id id = 0;
        Origin origin = Origin::Window;
        Id client = 0;
        std::optional<Action> action;
        std::function<void(Panel&)> call;
        Done done;
        std::string caller;    // for the bound per caller, when it is not the client
        bool counted = false;  // counts against its origin's WaitingBound until answered
        bool answered = false;
        Outcome outcome;
        std::chrono::steady_clock::time_point since;  // when it was queued
    };

    Id Add(Entry entry);
    // The bounds' count of the caller of `entry`; Full tells whether it may queue nothing more.
    using CallerKey = std::tuple<Origin, Id, std::string>;
    static CallerKey KeyOf(const Entry& entry);
    bool Full(const Entry& entry) const;
    void Drain();
    // Drain from the event loop's next pass, once however often it is asked.
    void DrainLater();
    void Count(const Entry& entry);
    void Run(Entry& entry);
    void Answer(Entry& entry, const Outcome& outcome);
    static Outcome Dropped(const std::string& why);
    // Answers and drops the remote actions that have waited too long on the operator.
    void Expire();
    void Changed();

    Panel& panel_;
    std::deque<Entry> pending_;
    Entry* current_ = nullptr;
    bool running_ = false;
    bool closed_ = false;
    bool drain_posted_ = false;
    Id next_id_ = 1;
    PanelView view_;
    std::function<std::string(int)> device_of_;
    std::function<bool(int)> chosen_;
    std::function<std::vector<int>()> memories_of_;
    std::function<void()> raise_;
    std::function<std::string()> awaited_;
    std::chrono::milliseconds operator_wait_ = kOperatorWait;
    EventLoop& loop_;
    std::unique_ptr<EventLoop::Timer> waiting_;  // armed while actions wait their turn
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for what was posted
    std::vector<std::function<void()>> changed_;
    std::vector<std::function<void(Id, const Outcome&)>> finished_;
    std::map<CallerKey, int> by_caller_;  // counted actions, for the WaitingBound
    std::map<Origin, int> by_origin_;
    std::array<uint64_t, kSources> ran_{};
};

}  // namespace telvis
