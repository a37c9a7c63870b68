#include "runcore/action_queue.h"

#include <vector>

namespace telvis {

namespace {
// How often the actions waiting behind a running operation are looked at.
constexpr std::chrono::milliseconds kWaitingLook{20};
}  // namespace

ActionQueue::ActionQueue(Panel& panel, EventLoop& loop) : panel_(panel), loop_(loop) {
    panel_.on_failure = [this](const Failure& failure) {
        const Outcome outcome = Outcome::From(failure);
        if (current_ != nullptr) Answer(*current_, outcome);
        // A failure outside the queue (a window closing) is the last outcome all the same.
        view_.last = outcome;
        Check();
    };
    // Actions waiting behind a running operation are looked at until their turn comes, for
    // those that have waited too long on the operator; nothing runs while none waits.
    waiting_ = loop_.MakeTimer([this] {
        Expire();
        if (!pending_.empty()) waiting_->Start(kWaitingLook);
    });
    Check();
}

ActionQueue::~ActionQueue() {
    *alive_ = false;
    panel_.on_failure = nullptr;
}

std::optional<Origin> ActionQueue::Running() const {
    if (current_ == nullptr) return std::nullopt;
    return current_->origin;
}

void ActionQueue::SetDeviceOf(std::function<std::string(int port)> device_of) {
    device_of_ = std::move(device_of);
    Check();
}

ActionQueue::Id ActionQueue::Enqueue(Origin origin, const Action& action, Done done, Id client,
                                     const std::string& caller) {
    Entry entry;
    entry.origin = origin;
    entry.client = client;
    entry.caller = caller;
    entry.action = action;
    entry.done = std::move(done);
    if (action.kind == Action::Kind::Raise) {
        if (Full(entry)) return 0;
        // Not an operation on the panel: the window comes forward even during a hold.
        entry.id = next_id_++;
        if (raise_) raise_();
        Answer(entry, {});
        return entry.id;
    }
    return Add(std::move(entry));
}

ActionQueue::Id ActionQueue::EnqueueCall(Origin origin, std::function<void(Panel&)> call, Done done,
                                         Id client) {
    Entry entry;
    entry.origin = origin;
    entry.client = client;
    entry.call = std::move(call);
    entry.done = std::move(done);
    return Add(std::move(entry));
}

ActionQueue::CallerKey ActionQueue::KeyOf(const Entry& entry) {
    if (entry.caller.empty()) return {entry.origin, entry.client, std::string()};
    return {entry.origin, 0, entry.caller};
}

bool ActionQueue::Full(const Entry& entry) const {
    const WaitingBound bound = BoundOf(entry.origin);
    if (bound.per_origin > 0) {
        const auto found = by_origin_.find(entry.origin);
        if (found != by_origin_.end() && found->second >= bound.per_origin) return true;
    }
    if (bound.per_caller > 0) {
        const auto found = by_caller_.find(KeyOf(entry));
        if (found != by_caller_.end() && found->second >= bound.per_caller) return true;
    }
    return false;
}

ActionQueue::Id ActionQueue::Add(Entry entry) {
    if (Full(entry)) return 0;
    entry.id = next_id_++;
    entry.since = std::chrono::steady_clock::now();
    const Id id = entry.id;
    if (closed_ && entry.origin != Origin::Window) {
        Answer(entry, Dropped("the panel has closed"));
        return id;
    }
    if (entry.origin == Origin::Window && panel_.Refuses()) {
        Answer(entry, Dropped("refused while the panel sends its whole state"));
        return id;
    }
    const WaitingBound bound = BoundOf(entry.origin);
    if (bound.per_caller > 0 || bound.per_origin > 0) {
        entry.counted = true;
        ++by_origin_[entry.origin];
        ++by_caller_[KeyOf(entry)];
    }
    pending_.push_back(std::move(entry));
    if (!running_) {
        DrainLater();
    } else if (!waiting_->Active()) {
        waiting_->Start(kWaitingLook);
    }
    return id;
}

void ActionQueue::DrainLater() {
    if (drain_posted_) return;
    drain_posted_ = true;
    loop_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
        const auto live = alive.lock();
        if (!live || !*live) return;  // the queue went meanwhile
        drain_posted_ = false;
        if (!running_) Drain();
    });
}

void ActionQueue::RunWaiting() {
    if (!running_) Drain();
}

void ActionQueue::Release(Origin origin, Id client) {
    auto mine = [&](const Entry& e) {
        return e.origin == origin && e.client == client && e.action &&
               e.action->kind == Action::Kind::Press;
    };
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (mine(*it)) {
            Entry dropped = std::move(*it);
            it = pending_.erase(it);
            Answer(dropped, {});  // released before it began: nothing to do, nothing failed
        } else {
            ++it;
        }
    }
    if (current_ != nullptr && mine(*current_)) panel_.Release();
}

void ActionQueue::Close() {
    closed_ = true;
    while (!pending_.empty()) {
        Entry dropped = std::move(pending_.front());
        pending_.pop_front();
        Answer(dropped, Dropped("the panel has closed"));
    }
}

void ActionQueue::Drain() {
    while (!pending_.empty()) {
        // Running from here on, also when an answer below queued the next one.
        running_ = true;
        Entry entry = std::move(pending_.front());
        pending_.pop_front();
        current_ = &entry;
        Check();
        Count(entry);
        Run(entry);
        current_ = nullptr;
        // A save fills a memory; anything may have changed the folder meanwhile.
        if (memories_of_) view_.memories = memories_of_();
        Answer(entry, entry.outcome);
        const bool counts = !(entry.action && entry.action->kind == Action::Kind::State);
        if (counts) view_.last = entry.outcome;
        if (pending_.empty()) running_ = false;
        Check();
        for (const auto& told : finished_) told(entry.id, entry.outcome);
    }
    running_ = false;
}

void ActionQueue::Count(const Entry& entry) {
    Source source = Source::Window;
    switch (entry.origin) {
        case Origin::Window:
            if (entry.action && entry.action->kind == Action::Kind::Tap) source = Source::Keyboard;
            break;
        case Origin::Browser:
            source = Source::Page;
            break;
        case Origin::Api:
            source = Source::Api;
            break;
        case Origin::Osc:
            source = Source::Osc;
            break;
        case Origin::Script:
            source = Source::Script;
            break;
        case Origin::Ember:
            source = Source::Ember;
            break;
    }
    if (entry.action && entry.action->kind == Action::Kind::State) return;
    ++ran_[static_cast<size_t>(source)];
}

void ActionQueue::Run(Entry& entry) {
    if (entry.call) {
        entry.call(panel_);
        return;
    }
    const Action& a = *entry.action;
    switch (a.kind) {
        case Action::Kind::Click:
            panel_.Click(a.control);
            break;
        case Action::Kind::Press: {
            // A timed hold ends by itself, its time counted from its start; any hold also ends
            // at its requester's release.
            // A precise timer: a coarse one may end it 5% early.
            const auto end = loop_.MakeTimer([this] { panel_.Release(); }, true);
            if (a.number > 0) end->Start(std::chrono::milliseconds(a.number));
            panel_.Press(a.arrow);
            break;
        }
        case Action::Kind::Set:
            panel_.SetState(a.control, a.number);
            break;
        case Action::Kind::Tap:
            panel_.Tap(a.arrow);
            break;
        case Action::Kind::Step:
            panel_.Steps(a.arrow, a.number);
            break;
        case Action::Kind::Recall:
            panel_.RecallMemory(a.number);
            // The recall of a memory that holds nothing sends the setup the panel has; the
            // requester is told so (a failure has been answered already).
            if (panel_.recalled_empty && !entry.answered) {
                entry.outcome.text = "memory " + std::to_string(a.number) +
                                     " was empty: the panel's current setup was sent again";
            }
            break;
        case Action::Kind::Save:
            panel_.SaveMemory(a.number);
            break;
        case Action::Kind::Level:
            panel_.SetLevel(a.level, a.value);
            break;
        case Action::Kind::Gain:
            panel_.SetGain(a.side, a.value);
            break;
        case Action::Kind::Port:
            panel_.ChoosePort(a.number);
            break;
        case Action::Kind::Beep:
            // The menu item toggles; a script says which it wants.
            panel_.SetBeep(a.number == 1);
            break;
        case Action::Kind::ToggleBeep:
            panel_.ToggleBeep();
            break;
        case Action::Kind::State:
        case Action::Kind::Raise:
            break;
    }
}

void ActionQueue::Answer(Entry& entry, const Outcome& outcome) {
    if (entry.answered) return;
    entry.answered = true;
    entry.outcome = outcome;
    if (entry.counted) {
        // Its slot is free before its requester hears of it: the answer may queue the next.
        entry.counted = false;
        if (--by_origin_[entry.origin] <= 0) by_origin_.erase(entry.origin);
        const auto found = by_caller_.find(KeyOf(entry));
        if (--found->second <= 0) by_caller_.erase(found);
    }
    if (entry.done) {
        // The answer may be for a viewer that reads the view: bring it up to date first.
        Check();
        entry.done(outcome);
    }
}

void ActionQueue::Expire() {
    if (pending_.empty()) return;
    const std::string awaited = Awaiting();
    if (awaited.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    std::vector<Entry> dropped;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->origin != Origin::Window && now - it->since >= operator_wait_) {
            dropped.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    // Answered once the queue is whole again: an answer may queue the requester's next action.
    for (Entry& entry : dropped) Answer(entry, Dropped(awaited));
}

Outcome ActionQueue::Dropped(const std::string& why) {
    Outcome outcome;
    outcome.ok = false;
    outcome.title = "NOT DONE";
    outcome.reason = why;
    return outcome;
}

void ActionQueue::SetMemoriesOf(std::function<std::vector<int>()> memories) {
    memories_of_ = std::move(memories);
    view_.memories = memories_of_ ? memories_of_() : std::vector<int>();
    Changed();
}

void ActionQueue::SetName(const std::string& name) {
    if (view_.name == name) return;
    view_.name = name;
    Changed();
}

void ActionQueue::Check() {
    PanelView now;
    now.state = panel_.state;
    now.gains = panel_.gains;
    if (device_of_) {
        try {
            now.device = device_of_(panel_.state.PORT_NUMBER);
        } catch (const std::exception&) {
            now.device.clear();  // a port number with no device
        }
    }
    now.busy = running_;
    now.holding = panel_.Holding();
    now.last = view_.last;
    now.name = view_.name;
    now.memories = view_.memories;
    if (now == view_) return;
    view_ = std::move(now);
    Changed();
}

}  // namespace telvis

namespace telvis {

void ActionQueue::Changed() {
    for (const auto& told : changed_) told();
}

void ActionQueue::DevicesChanged() {
    Check();  // the device a page shows
    EnqueueCall(Origin::Window, [](Panel& panel) { panel.StartIfOwed(); });
}

}  // namespace telvis
