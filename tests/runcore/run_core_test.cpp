// The run's rules on a loop of the test's own, with no Qt and no Windows: what each program's
// glue must give them (a posted call, a single-shot timer) is all they stand on.
#include "runcore/run_core.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>

#include "runcore/action_queue.h"
#include "storage/record_files.h"
#include "support/fakes.h"

namespace telvis::test {
namespace {

// A loop the test turns by hand: RunPass runs what was posted before it; Fire runs the timers
// that are armed.
class HandLoop : public EventLoop {
public:
    void Post(std::function<void()> call) override { posted.push_back(std::move(call)); }
    std::unique_ptr<Timer> MakeTimer(std::function<void()> fire, bool precise) override {
        auto timer = std::make_unique<HandTimer>(*this, std::move(fire), precise);
        timers.push_back(timer.get());
        return timer;
    }
    int RunPass() {
        std::deque<std::function<void()>> now;
        now.swap(posted);
        for (auto& call : now) call();
        return static_cast<int>(now.size());
    }
    // Fires the armed timers (the precise ones only, when asked).
    void Fire(bool precise_only = false) {
        for (HandTimer* timer : std::vector<HandTimer*>(timers)) {
            if (timer->armed && (!precise_only || timer->precise)) {
                timer->armed = false;
                timer->fire();
            }
        }
    }

    struct HandTimer : Timer {
        HandTimer(HandLoop& loop, std::function<void()> f, bool p)
            : loop(loop), fire(std::move(f)), precise(p) {}
        ~HandTimer() override { std::erase(loop.timers, this); }
        void Start(std::chrono::milliseconds) override { armed = true; }
        void Stop() override { armed = false; }
        bool Active() const override { return armed; }
        HandLoop& loop;
        std::function<void()> fire;
        bool precise;
        bool armed = false;
    };
    std::deque<std::function<void()>> posted;
    std::vector<HandTimer*> timers;
};

struct QueueRig : Rig {
    QueueRig() { panel.state.PORT_NUMBER = 1; }
    HandLoop loop;
    ActionQueue queue{panel, loop};
};

// Whoever queues an action, it runs from the loop's next pass, never inside the call that
// queued it; one at a time, in order, each answered once.
TEST(ActionQueueRules, ActionsRunFromTheLoopInOrderEachAnsweredOnce) {
    QueueRig rig;
    std::vector<ActionQueue::Id> finished;
    rig.queue.OnFinished([&](ActionQueue::Id id, const Outcome&) { finished.push_back(id); });
    int answers = 0;
    const Origin origins[] = {Origin::Window, Origin::Script, Origin::Browser, Origin::Api,
                              Origin::Osc};
    std::vector<ActionQueue::Id> ids;
    for (Origin origin : origins) {
        ids.push_back(rig.queue.Enqueue(
            origin, Action::Clicked(Control::SYN), [&](const Outcome&) { ++answers; }, 7));
    }
    EXPECT_TRUE(LineBytes(rig.log).empty()) << "ran inside its caller's call";
    EXPECT_EQ(rig.queue.Waiting(), 5);
    EXPECT_EQ(rig.loop.RunPass(), 1);               // one drain, however many were queued
    const size_t sent = LineBytes(rig.log).size();  // five clicks of SYNC, one after another
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(sent % 5, 0u);
    EXPECT_EQ(finished, ids);
    EXPECT_EQ(answers, 5);
    EXPECT_TRUE(rig.queue.Idle());
}

// A release wins over a press that has not begun; a timed hold ends by the loop's precise
// timer, its steps made meanwhile in the panel's event passes.
TEST(ActionQueueRules, ReleaseDropsAPressNotBegunAndATimedHoldEndsByItsTimer) {
    QueueRig rig;
    bool answered = false;
    rig.queue.Enqueue(Origin::Window, Action::Pressed(Arrow::CUR_RIGHT_COM),
                      [&](const Outcome& o) { answered = o.ok; });
    rig.queue.Release(Origin::Window);
    EXPECT_TRUE(answered);
    rig.loop.RunPass();
    EXPECT_TRUE(LineBytes(rig.log).empty());

    Action hold = Action::Pressed(Arrow::CUR_RIGHT_COM);
    hold.number = 500;
    rig.queue.Enqueue(Origin::Script, hold);
    rig.window.on_events = [&](int pass) {
        if (pass == 4) rig.loop.Fire(true);   // its time is up
        if (pass == 50) rig.panel.Release();  // a bound, should the timer be lost
    };
    rig.loop.RunPass();
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{130, 130, 130}));
    EXPECT_FALSE(rig.panel.HELD_FLAG);
}

// A remote action that waits while the operator's box holds the queue is answered NOT DONE
// once it has waited its time, by the loop's timer; the operator's own wait.
TEST(ActionQueueRules, RemoteActionsExpireBehindTheOperatorsBox) {
    QueueRig rig;
    rig.queue.SetOperatorWait(std::chrono::milliseconds(0));
    rig.queue.SetAwaited([] { return std::string("the panel is waiting for the operator"); });
    Outcome script, window;
    rig.queue.EnqueueCall(Origin::Window, [&](Panel&) {
        rig.queue.Enqueue(Origin::Script, Action::Clicked(Control::SYN),
                          [&](const Outcome& o) { script = o; });
        rig.queue.Enqueue(Origin::Window, Action::Clicked(Control::H),
                          [&](const Outcome& o) { window = o; });
        rig.loop.Fire();  // the box is open meanwhile
    });
    rig.loop.RunPass();
    EXPECT_FALSE(script.ok);
    EXPECT_EQ(script.title, "NOT DONE");
    EXPECT_EQ(script.reason, "the panel is waiting for the operator");
    EXPECT_TRUE(window.ok);
    EXPECT_EQ(rig.queue.Ran(ActionQueue::Source::Script), 0u);
    EXPECT_EQ(rig.queue.Ran(ActionQueue::Source::Window), 2u);  // the box's operation, then H
}

class CoreRig {
public:
    CoreRig() {
        help = dir.path() / "installed.hlp";
        data = dir.path() / "data";
        std::filesystem::create_directories(data);
    }
    TempDir dir;
    std::filesystem::path help, data;
    Log log;
    FakeWindow window{log};
    FakePort port{log};
    FakeRaw raw{log};
    HandLoop loop;
};

std::unique_ptr<ActionQueue> PlainQueue(Panel& panel, EventLoop& loop) {
    return std::make_unique<ActionQueue>(panel, loop);
}

// A start-up with no device for its port is owed: the devices' change sends it once (the
// gains, then the whole state), from the loop's pass.
TEST(RunCoreRules, AStartUpWithNoDeviceIsSentOnceTheDevicesChange) {
    CoreRig rig;
    rig.port.unchosen = {1};
    rig.raw.unchosen = &rig.port.unchosen;
    RunCore core(rig.window, rig.port, rig.raw, rig.data, rig.help, rig.loop, &PlainQueue);
    rig.window.on_events = [&core](int) { core.Tick(); };  // the pacing timer's ticks
    core.Start();
    EXPECT_TRUE(LineBytes(rig.log).empty());
    rig.port.unchosen.clear();
    core.actions().DevicesChanged();
    EXPECT_TRUE(LineBytes(rig.log).empty()) << "sent inside the dialog's call";
    rig.loop.RunPass();
    const std::vector<int> sent = LineBytes(rig.log);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 78) << "the whole state ends the start-up";
    core.actions().DevicesChanged();
    rig.loop.RunPass();
    EXPECT_EQ(LineBytes(rig.log), sent) << "sent twice";
}

// HELP looks for its file at each opening: one put in the data folder after the start is
// the one shown.
TEST(RunCoreRules, TheHelpFileIsChosenAtEachOpening) {
    CoreRig rig;
    RunCore core(rig.window, rig.port, rig.raw, rig.data, rig.help, rig.loop, &PlainQueue);
    rig.window.on_events = [&core](int) { core.Tick(); };  // the pacing timer's ticks
    EXPECT_EQ(core.HelpPath(), rig.help);
    std::ofstream(rig.data / kHelpFile) << "own help\r\n";
    EXPECT_EQ(core.HelpPath(), rig.data / kHelpFile);
}

// The shut-down: the closing bytes, then nothing that waited is sent; the run counts no
// window any more.
TEST(RunCoreRules, NothingWaitingIsSentAfterTheClosingBytes) {
    CoreRig rig;
    RunCore core(rig.window, rig.port, rig.raw, rig.data, rig.help, rig.loop, &PlainQueue);
    rig.window.on_events = [&core](int) { core.Tick(); };  // the pacing timer's ticks
    core.Start();
    const size_t started = LineBytes(rig.log).size();
    Outcome dropped;
    core.actions().Enqueue(Origin::Script, Action::Clicked(Control::SYN),
                           [&](const Outcome& o) { dropped = o; });
    ASSERT_TRUE(core.CloseAll());
    EXPECT_TRUE(core.ShutDown());
    rig.loop.RunPass();
    const std::vector<int> sent = LineBytes(rig.log);
    ASSERT_GT(sent.size(), started);
    EXPECT_EQ(sent.back(), 78);
    EXPECT_EQ(dropped.title, "NOT DONE");
}

}  // namespace
}  // namespace telvis::test
