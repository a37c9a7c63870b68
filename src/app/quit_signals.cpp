#include "app/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <csignal>

namespace telvis::app {

namespace {

// The handler only writes the signal's number into a pipe; the event loop reads it there.
int pipe_ends[2] = {-1, -1};

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(pipe_ends[1], &byte, 1);
    errno = saved;
}

constexpr int kRetryMs = 20;

}  // namespace

QuitSignals::QuitSignals(std::function<bool()> close_all, std::function<bool()> dismiss_box)
    : close_all_(std::move(close_all)), dismiss_box_(std::move(dismiss_box)) {
    if (pipe_ends[0] < 0 && ::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        // A signal ignored from the start stays ignored: `nohup telvis` must outlive the logout.
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &action, nullptr);
    }
    connect(&beat_, &QTimer::timeout, this, &QuitSignals::TryToClose);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_ends[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::Arrived);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : kSignals) {
        struct sigaction now {};
        if (::sigaction(number, nullptr, &now) == 0 && now.sa_handler == OnSignal)
            ::sigaction(number, &action, nullptr);
    }
}

void QuitSignals::Arrived() {
    char bytes[64];
    while (::read(pipe_ends[0], bytes, sizeof bytes) > 0) {
    }
    if (done_ || beat_.isActive()) return;  // a second signal changes nothing
    beat_.start(kRetryMs);
    TryToClose();
}

void QuitSignals::TryToClose() {
    // A box on screen holds its operation up, also one that closing itself shows (a closing
    // byte that fails): it goes first, as if the operator answered it.
    if (dismiss_box_ && dismiss_box_()) return;
    if (inside_) return;
    // Not from the beat itself: a timer does not fire again while its own handler runs, and the
    // beat must go on through the event loop of any box that closing shows.
    inside_ = true;
    QMetaObject::invokeMethod(this, &QuitSignals::CloseNow, Qt::QueuedConnection);
}

void QuitSignals::CloseNow() {
    const bool closed = close_all_();
    inside_ = false;
    if (!closed) return;  // a full-state transmission refused: the next beat asks again
    beat_.stop();
    done_ = true;
    // Every window has gone; the program also ends when none had been shown yet.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

}  // namespace telvis::app
