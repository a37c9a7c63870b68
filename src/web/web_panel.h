// The panel's viewers in web browsers. Every page shows the status boxes and check marks the
// window shows and every failure report; every click, press, release and menu item from a page
// is the operator's action, through the same queue as the window's and the scripts'.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "web/api.h"
#include "web/metrics.h"
#include "web/web_server.h"

namespace telvis::ui {
class OperationQueue;
class ShownSide;
}  // namespace telvis::ui

namespace telvis::web {

// Bytes a page has not yet taken from its socket: past this, a page that stops reading is let
// go, not waited for. (The actions one page may have waiting: OperationQueue::BoundOf.)
inline constexpr qint64 kMaxUnsentBytes = 4 << 20;
// A page holding an arrow is asked every kHoldPingMs whether it is still there; one that has
// not answered for kHoldSilenceMs (a cable pulled: no close ever comes) is let go, which
// releases its hold.
inline constexpr int kHoldPingMs = 250;
inline constexpr qint64 kHoldSilenceMs = 1500;

// The action of the menu item named `name` (the layout's name: BEEPCOM, COM2COM, SAV3, RCL8)
// that a page chose: the request of the control socket's grammar that says the same ("port 2",
// "save 3", "recall 8"), or BEEP's toggle, which no request makes. Nothing for a name a page
// may not choose that way.
std::optional<Action> MenuAction(std::string_view name);

class WebPanel : public QObject {
public:
    // The text HELP shows: where it is read from at the time.
    using HelpPath = std::function<std::filesystem::path()>;

    // Pages act through `queue` and show what `side` holds (the boxes, check marks and failure
    // reports the window shows, or would). Listens at once; throws std::runtime_error with the
    // reason.
    WebPanel(ui::OperationQueue& queue, ui::ShownSide& side, HelpPath help,
             const ListenSetup& setup, QObject* parent = nullptr);
    ~WebPanel() override;

    WebServer& server() { return server_; }
    int Viewers() const { return static_cast<int>(viewers_.size()); }
    // Answers GET /metrics, behind the token, from now on.
    void ServeMetrics(Metrics::About about);

    // A failure report, shown on every page; the window shows its own box too.
    void Announce(const QString& title, const QString& text, const QString& detail);

private:
    struct Viewer {
        std::unique_ptr<QWebSocket> socket;
        qint64 released = 0;   // the highest press number this page has released
        qint64 unsent = 0;     // bytes given to the socket and not yet written
        QByteArray shown;      // the last view it was sent
        bool holding = false;  // it pressed an arrow and has not released it
        qint64 heard = 0;      // when it last answered a ping, ms of `clock_`
    };

    void Admit(std::unique_ptr<QWebSocket> socket);
    void Receive(quint64 client, const QString& text);
    void Drop(quint64 client);
    void Send(quint64 client, Viewer& viewer, const QByteArray& message);
    QByteArray ViewJson() const;
    void ShowView();  // the current view to every page that has not got it yet
    void PingHolders();

    ui::OperationQueue& queue_;
    ui::ShownSide& side_;
    HelpPath help_;
    WebServer server_;
    Api api_;
    std::unique_ptr<Metrics> metrics_;
    std::map<quint64, Viewer> viewers_;
    quint64 next_client_ = 1;
    QTimer show_;  // gathers the changes of one pass of the event loop into one view
    QTimer ping_;
    QElapsedTimer clock_;
};

}  // namespace telvis::web
