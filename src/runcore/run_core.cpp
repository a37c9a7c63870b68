#include "runcore/run_core.h"

#include <cstdio>

#include "link/port_config.h"
#include "link/port_map.h"

namespace telvis {

using namespace std::chrono_literals;

RunCore::RunCore(WindowSide& side, PortControl& port, RawDevice& raw,
                 const std::filesystem::path& data_dir, const std::filesystem::path& installed_help,
                 EventLoop& loop, const QueueMaker& make_queue)
    : own_help_(data_dir / kHelpFile),
      installed_help_(installed_help),
      files_(data_dir),
      panel_(side, port, raw, files_),
      queue_(make_queue(panel_, loop)) {
    panel_.choose_device = [this](int port) { return ChooseDevice(port); };
    queue_->SetAwaited([this] { return Awaited(); });
    // The records are kept current as the panel changes; an idle panel arms nothing.
    keep_ = loop.MakeTimer([this] { Keep(); });
    queue_->OnChanged([this] {
        if (!panel_.RecordsOwed()) return;
        const auto now = KeepingTimes::Clock::now();
        keeping_.Changed(now);
        // Written from the timer, never from inside the change's own telling.
        keep_->Start(keeping_.Wait(now, false).value_or(0ms));
    });
    queue_->SetMemoriesOf([this] {
        std::vector<int> held;
        for (int n = 1; n <= 8; ++n) {
            if (files_.HoldsRecord(MemoryFile(n))) held.push_back(n);
        }
        return held;
    });
}

void RunCore::UsePorts(PortSetup& setup) {
    ports_ = &setup;
    queue_->SetDeviceOf([&setup](int port) { return setup.map().Device(port); });
    queue_->SetChosen([&setup](int port) { return setup.map().Chosen(port); });
}

void RunCore::Start() {
    // An operation of the queue like any other, and its first: a script's request that comes
    // meanwhile, during the question or a box of the start-up too, waits behind it.
    queue_->EnqueueCall(Origin::Window, [](Panel& panel) {
        panel.MakeStarterSetup();  // a FILE ERROR when it cannot be written, then on as usual
        panel.StartUp();
    });
    // Sent before the window is shown, from main()'s own stack.
    queue_->RunWaiting();
}

bool RunCore::CloseAll() {
    if (panel_.Refuses()) return false;
    if (!shut_down_) {
        shut_down_ = true;
        panel_.ShutDown();
        queue_->Close();  // nothing waiting is sent after the closing bytes
    }
    return true;
}

bool RunCore::Tick() {
    panel_.Tick();
    queue_->Check();
    return panel_.Refuses() || panel_.Holding();
}

void RunCore::Keep() {
    if (!keeping_.Owed()) return;
    if (shut_down_ || !panel_.RecordsOwed()) {
        keeping_.Forget();  // written by the shut-down, or changed back
        return;
    }
    const auto now = KeepingTimes::Clock::now();
    // Never while an operation runs or waits: a hold, a step, a transmission, a box.
    const bool busy = !queue_->Idle() || panel_.Holding() || panel_.Refuses();
    if (const auto wait = keeping_.Wait(now, busy)) {
        keep_->Start(*wait);
        return;
    }
    panel_.KeepRecords();
    keeping_.Kept(now);
}

std::filesystem::path RunCore::HelpPath() const {
    std::error_code error;
    return std::filesystem::exists(own_help_, error) ? own_help_ : installed_help_;
}

bool RunCore::ChooseDevice(int port) {
    if (ports_ != nullptr) {
        asking_ = true;
        const std::optional<bool> chosen = AskForInstrument(port);
        asking_ = false;
        if (chosen) return *chosen;
    }
    std::fprintf(stderr,
                 "telvis: %s has no device chosen: nothing was sent; give one with --port "
                 "%d=DEVICE or in the ports file %s\n",
                 PortName(port).c_str(), port,
                 ports_ != nullptr ? ports_->file().string().c_str() : "");
    return false;
}

std::string RunCore::Awaited() const {
    if (asking_) return "the panel is waiting for the operator to choose the device";
    // A box or a dialog of the operator's own operation holds the queue until he answers it.
    if (queue_->Running() == Origin::Window && OperatorAnswering())
        return "the panel is waiting for the operator";
    return {};
}

}  // namespace telvis
