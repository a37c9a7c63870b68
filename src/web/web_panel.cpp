#include "web/web_panel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "face/panel_layout.h"
#include "link/port_config.h"
#include "panel/action.h"
#include "run/operation_queue.h"
#include "run/shown_side.h"
#include "web/layout_json.h"

namespace telvis::web {

namespace {

QByteArray Resource(const char* name) {
    QFile file(QStringLiteral(":/web/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const face::LayoutPart* FindPart(const QString& name, face::PartKind kind) {
    for (auto parts : {face::PanelParts(), face::CalibrationParts()}) {
        for (const face::LayoutPart& part : parts) {
            if (part.kind == kind && name == QLatin1String(part.name)) return &part;
        }
    }
    return nullptr;
}

QString Hex(Colour c) {
    return QStringLiteral("#%1%2%3")
        .arg(c.r, 2, 16, QLatin1Char('0'))
        .arg(c.g, 2, 16, QLatin1Char('0'))
        .arg(c.b, 2, 16, QLatin1Char('0'));
}

}  // namespace

std::optional<Action> MenuAction(std::string_view name) {
    for (const face::LayoutMenu& entry : face::MenuEntries()) {
        if (entry.window_only || entry.name != name) continue;
        const char* verb = nullptr;
        switch (entry.command) {
            case face::MenuCommand::Beep:
                return Action{.kind = Action::Kind::ToggleBeep};
            case face::MenuCommand::Port:
                verb = "port";
                break;
            case face::MenuCommand::Save:
                verb = "save";
                break;
            case face::MenuCommand::Recall:
                verb = "recall";
                break;
            default:  // a menu, HELP and CAL AUDIO: the page asks for those otherwise
                return std::nullopt;
        }
        return ParseAction(std::string(verb) + ' ' + std::to_string(entry.number), nullptr);
    }
    return std::nullopt;
}

WebPanel::WebPanel(ui::OperationQueue& queue, ui::ShownSide& side, HelpPath help,
                   const ListenSetup& setup, QObject* parent)
    : QObject(parent),
      queue_(queue),
      side_(side),
      help_(std::move(help)),
      server_(setup),
      api_(queue, setup.token) {
    const QByteArray layout = LayoutJson();
    // The page's own files are the same for everybody; what the panel is and says needs the
    // token.
    const auto anyone = WebServer::Access::Anyone;
    server_.Serve(
        QStringLiteral("/"), "text/html; charset=utf-8",
        [page = Resource("index.html")] { return page; }, anyone);
    server_.Serve(
        QStringLiteral("/panel.js"), "text/javascript; charset=utf-8",
        [script = Resource("panel.js")] { return script; }, anyone);
    server_.Serve(
        QStringLiteral("/panel.css"), "text/css; charset=utf-8",
        [style = Resource("panel.css")] { return style; }, anyone);
    server_.Serve(
        QStringLiteral("/telvis.svg"), "image/svg+xml",
        [icon = Resource("telvis.svg")] { return icon; }, anyone);
    server_.Serve(QStringLiteral("/layout.json"), "application/json", [layout] { return layout; });
    server_.OnViewer([this](std::unique_ptr<QWebSocket> socket) { Admit(std::move(socket)); });
    server_.OnApi([this](const QHttpServerRequest& request, QTcpSocket* socket) {
        api_.Handle(request, socket);
    });

    show_.setSingleShot(true);
    show_.setInterval(0);
    connect(&show_, &QTimer::timeout, this, [this] { ShowView(); });
    connect(&queue_, &ui::OperationQueue::changed, &show_,
            static_cast<void (QTimer::*)()>(&QTimer::start));
    side_.OnChange([this] { show_.start(); });
    side_.OnCritical([this](const QString& title, const QString& text, const QString& detail) {
        Announce(title, text, detail);
    });

    clock_.start();
    ping_.setInterval(kHoldPingMs);
    connect(&ping_, &QTimer::timeout, this, [this] { PingHolders(); });
}

WebPanel::~WebPanel() {
    side_.OnChange({});
    side_.OnCritical({});
    for (auto& [client, viewer] : viewers_) {
        queue_.Release(Origin::Browser, client);
        // A socket tells of its end while it is destroyed: not to us, now.
        viewer.socket->disconnect(this);
    }
    viewers_.clear();
}

void WebPanel::ServeMetrics(Metrics::About about) {
    metrics_ = std::make_unique<Metrics>(
        queue_, [this] { return Viewers(); }, std::move(about));
    server_.Serve(QStringLiteral("/metrics"), kMetricsType,
                  [this] { return metrics_->Exposition(); });
}

void WebPanel::Admit(std::unique_ptr<QWebSocket> socket) {
    const quint64 client = next_client_++;
    QWebSocket* s = socket.get();
    Viewer& viewer = viewers_[client];
    viewer.socket = std::move(socket);
    connect(s, &QWebSocket::textMessageReceived, this,
            [this, client](const QString& text) { Receive(client, text); });
    connect(s, &QWebSocket::binaryMessageReceived, this, [this, client] { Drop(client); });
    // A page gone in the middle of a hold releases it at once.
    connect(s, &QWebSocket::disconnected, this, [this, client] { Drop(client); });
    connect(s, &QWebSocket::pong, this, [this, client] {
        auto found = viewers_.find(client);
        if (found != viewers_.end()) found->second.heard = clock_.elapsed();
    });
    connect(s, &QWebSocket::bytesWritten, this, [this, client](qint64 written) {
        auto found = viewers_.find(client);
        if (found != viewers_.end()) found->second.unsent -= written;
    });
    viewer.shown = ViewJson();
    Send(client, viewer, viewer.shown);
}

void WebPanel::Drop(quint64 client) {
    auto found = viewers_.find(client);
    if (found == viewers_.end()) return;
    queue_.Release(Origin::Browser, client);
    QWebSocket* socket = found->second.socket.release();
    viewers_.erase(found);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();  // we may be inside one of its signals
}

void WebPanel::Send(quint64 client, Viewer& viewer, const QByteArray& message) {
    viewer.unsent += message.size();
    if (viewer.unsent > kMaxUnsentBytes) {
        Drop(client);
        return;
    }
    viewer.socket->sendTextMessage(QString::fromUtf8(message));
}

void WebPanel::Receive(quint64 client, const QString& text) {
    auto found = viewers_.find(client);
    if (found == viewers_.end()) return;
    Viewer& viewer = found->second;
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString op = m.value(QLatin1String("op")).toString();
    const QString name = m.value(QLatin1String("name")).toString();
    const qint64 id = m.value(QLatin1String("id")).toInteger();
    if (op == QLatin1String("release")) {
        // Never queued: it ends the hold at once, and a press of this number or earlier that
        // has not begun is dropped, here or in the queue.
        viewer.released = std::max(viewer.released, id);
        viewer.holding = false;
        queue_.Release(Origin::Browser, client);
        return;
    }
    std::optional<Action> action;
    std::function<void(Panel&)> call;
    if (op == QLatin1String("click")) {
        if (const face::LayoutPart* part = FindPart(name, face::PartKind::Button)) {
            action = Action::Clicked(part->control);
        }
    } else if (op == QLatin1String("press")) {
        if (const face::LayoutPart* part = FindPart(name, face::PartKind::Arrow)) {
            action = Action::Pressed(part->arrow);
        }
    } else if (op == QLatin1String("tap")) {
        // One step, as a key's press on the window's arrow makes it.
        if (const face::LayoutPart* part = FindPart(name, face::PartKind::Arrow)) {
            action = Action::Tapped(part->arrow);
        }
    } else if (op == QLatin1String("menu")) {
        action = MenuAction(name.toStdString());
    } else if (op == QLatin1String("close-calibration")) {
        call = [](Panel& panel) { panel.CloseCalibration(); };
    } else if (op == QLatin1String("help")) {
        // Read in its turn, as the window's HELP would: a file that cannot be read is reported.
        call = [this, client](Panel& panel) {
            const std::string help = panel.ReadHelp(help_());
            auto f = viewers_.find(client);
            if (f == viewers_.end()) return;
            const QJsonObject answer{
                {"t", "help"},
                {"text", QString::fromLatin1(help.data(), static_cast<qsizetype>(help.size()))}};
            Send(client, f->second, QJsonDocument(answer).toJson(QJsonDocument::Compact));
        };
    }
    if (!action && !call) return;
    // Handed to the queue at once: it never runs an action inside its caller's call, so a hold
    // starts from the event loop's own stack, where it hears this socket's next message (its
    // release), and the page may go meanwhile. One pass of the loop, not two, before a click.
    auto done = [this, client](const Outcome& outcome) {
        auto f = viewers_.find(client);
        if (f == viewers_.end()) return;
        // An action the queue dropped unrun (the panel waits for its operator) was seen by
        // no other page: this one is told why.
        if (!outcome.ok && outcome.title == "NOT DONE") {
            const QJsonObject m{{"t", "message"},
                                {"title", QString::fromStdString(outcome.title)},
                                {"text", QString::fromStdString(outcome.reason)}};
            Send(client, f->second, QJsonDocument(m).toJson(QJsonDocument::Compact));
        }
    };
    const bool press = action && action->kind == Action::Kind::Press;
    if (press && id <= viewer.released) return;  // released before it began: dropped
    // A page may have a few actions waiting (the queue's bound); more are dropped unseen.
    if (!press) {
        if (action) {
            queue_.Enqueue(Origin::Browser, *action, done, client);
        } else {
            queue_.EnqueueCall(Origin::Browser, std::move(call), done, client);
        }
        return;
    }
    // Held from now, and asked after while it holds (from the loop's next pass on).
    const bool holding = viewer.holding;
    viewer.holding = true;
    viewer.heard = clock_.elapsed();
    if (!ping_.isActive()) ping_.start();
    if (queue_.Enqueue(Origin::Browser, *action, done, client) == 0) {
        viewer.holding = holding;  // refused: nothing ran, the page is as it was
    }
}

QByteArray WebPanel::ViewJson() const {
    QJsonObject boxes;
    for (StatusBox box = 1; box <= 14; ++box) {
        const ShownPanel::Box& shown = side_.Shown(box);
        QJsonObject o{{"text", QString::fromLatin1(shown.text.data(),
                                                   static_cast<qsizetype>(shown.text.size()))}};
        if (shown.colour) o["colour"] = Hex(*shown.colour);
        boxes[QStringLiteral("Text%1").arg(box)] = o;
    }
    QJsonObject checks{{"BEEPCOM", side_.Checked(MenuItem::BEEPCOM)}};
    for (int n = 1; n <= 4; ++n)
        checks[QStringLiteral("COM%1COM").arg(n)] = side_.Checked(PortItem(n));
    // Each arrow's level as its description tells it, as the window's does.
    QJsonObject levels;
    for (auto parts : {face::PanelParts(), face::CalibrationParts()}) {
        for (const face::LayoutPart& part : parts) {
            const face::AccessibleText* about = face::AccessibleTextOf(part.name);
            if (part.kind != face::PartKind::Arrow || !about || !about->level) continue;
            const std::optional<int> value = face::ArrowLevel(queue_.panel(), part.arrow);
            levels[QLatin1String(part.name)] = QJsonObject{
                {"value", value ? QJsonValue(*value) : QJsonValue()},
                {"text", QString::fromStdString(face::LevelDescription(*about, value))}};
        }
    }
    // The memories that hold a record (RECALL marks the others), and the device behind each
    // port (PORT shows it).
    QJsonArray memories;
    for (int n : queue_.View().memories) memories.append(n);
    QJsonObject devices;
    for (int n = 1; n <= 4; ++n) {
        devices[QStringLiteral("COM%1COM").arg(n)] = QJsonObject{
            {"device", QString::fromStdString(queue_.DeviceOf(n))}, {"chosen", queue_.Chosen(n)}};
    }
    const QJsonObject view{{"t", "view"},
                           {"boxes", boxes},
                           {"checks", checks},
                           {"levels", levels},
                           {"name", QString::fromStdString(queue_.View().name)},
                           {"memories", memories},
                           {"devices", devices},
                           {"busy", queue_.View().busy}};
    return QJsonDocument(view).toJson(QJsonDocument::Compact);
}

void WebPanel::ShowView() {
    const QByteArray view = ViewJson();
    std::vector<quint64> clients;
    for (const auto& [client, viewer] : viewers_) clients.push_back(client);
    for (quint64 client : clients) {
        auto found = viewers_.find(client);
        if (found == viewers_.end() || found->second.shown == view) continue;
        found->second.shown = view;
        Send(client, found->second, view);
    }
}

void WebPanel::PingHolders() {
    std::vector<quint64> silent;
    bool any = false;
    for (auto& [client, viewer] : viewers_) {
        if (!viewer.holding) continue;
        any = true;
        if (clock_.elapsed() - viewer.heard > kHoldSilenceMs) {
            silent.push_back(client);
        } else {
            viewer.socket->ping();
        }
    }
    for (quint64 client : silent) Drop(client);
    if (!any) ping_.stop();
}

void WebPanel::Announce(const QString& title, const QString& text, const QString& detail) {
    // The window's dialog that chooses a device is not on the page: the page names the ways
    // there are, on the panel's computer.
    static const QRegularExpression dialog(
        QStringLiteral("in\\s+OPTIONS > SERIAL DEVICES\\.\\.\\."));
    const QString remedy =
        QStringLiteral(
            "on the panel's computer: in its window's OPTIONS > SERIAL DEVICES..., "
            "with COMn=DEVICE in its ports file %1, or with --port N=DEVICE at its "
            "start (this page cannot choose it)")
            .arg(QString::fromStdString(DefaultPortConfigPath().string()));
    const QString page_text = QString(text).replace(dialog, remedy);
    const QString page_detail = QString(detail).replace(dialog, remedy);
    const QJsonObject m{
        {"t", "message"}, {"title", title}, {"text", page_text}, {"detail", page_detail}};
    const QByteArray message = QJsonDocument(m).toJson(QJsonDocument::Compact);
    std::vector<quint64> clients;
    for (const auto& [client, viewer] : viewers_) clients.push_back(client);
    for (quint64 client : clients) {
        auto found = viewers_.find(client);
        if (found != viewers_.end()) Send(client, found->second, message);
    }
}

}  // namespace telvis::web
