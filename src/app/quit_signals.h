// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in the terminal) end the program as closing its
// windows does: the settings saved, the closing bytes sent, the devices released, status 0.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>

namespace telvis::app {

class QuitSignals : public QObject {
public:
    // `close_all` closes every window of the program and says whether they all went; while it
    // cannot (a full-state transmission refuses), it is asked again a little later.
    // `dismiss_box` closes a box or dialog that holds an operation up, and says whether there
    // was one.
    QuitSignals(std::function<bool()> close_all, std::function<bool()> dismiss_box = {});
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether the handlers are in place.
    bool installed() const { return notifier_ != nullptr; }

private:
    void Arrived();
    void TryToClose();
    void CloseNow();

    std::function<bool()> close_all_;
    std::function<bool()> dismiss_box_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer beat_;          // asks again while the windows do not go
    bool inside_ = false;  // close_all_ is asked for or runs (and may show a box of its own)
    bool done_ = false;
};

}  // namespace telvis::app
