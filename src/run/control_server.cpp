#include "run/control_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <cmath>

#include "run/operation_queue.h"

namespace telvis::ui {

namespace {

constexpr const char* kBusyProperty = "telvis_busy";
constexpr const char* kClientProperty = "telvis_client";

// Whether the process at the other end runs as this user.
bool OwnUser(QLocalSocket* socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

QByteArray OneLine(const std::string& text) {
    QByteArray line = QByteArray::fromStdString(text);
    line.replace('\n', "; ");
    line.replace('\t', ' ');
    line.replace('\r', ' ');
    return line;
}

}  // namespace

ControlServer::ControlServer(OperationQueue& queue, QObject* parent)
    : QObject(parent), queue_(queue), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(kMaxConnections);
    connect(server_, &QLocalServer::newConnection, this, &ControlServer::Accept);
}

ControlServer::~ControlServer() {
    server_->close();
}

bool ControlServer::Listen(const std::filesystem::path& path, QString* error) {
    const QString name = QString::fromLocal8Bit(path.c_str());
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        if (error) *error = server_->errorString();
        return false;
    }
    // Only this user, whatever the umask and the folder were.
    ::chmod(path.c_str(), 0600);
    path_ = path;
    return true;
}

void ControlServer::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        if (!OwnUser(socket) || connections_ >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++connections_;
        // A request is one short line: the socket never keeps more than that of a flood.
        socket->setReadBufferSize(static_cast<qint64>(kMaxRequestLine) * 2);
        auto* deadline = new QTimer(socket);
        deadline->setObjectName(QStringLiteral("deadline"));
        deadline->setSingleShot(true);
        deadline->setInterval(kRequestTimeoutMs);
        connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Serve(socket); });
        // Answers taken by the client may let its next request be read (from the event loop,
        // not from inside the answer's write).
        connect(
            socket, &QLocalSocket::bytesWritten, this,
            [this, client = QPointer<QLocalSocket>(socket)] {
                if (client) Serve(client);
            },
            Qt::QueuedConnection);
        // Each connection is one requester to the queue: one that goes away mid-hold releases.
        const quint64 client = next_client_++;
        socket->setProperty(kClientProperty, client);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, client] {
            queue_.Release(Origin::Script, client);
            --connections_;
            socket->deleteLater();
        });
        deadline->start();
        Serve(socket);  // it may have written before it was taken
    }
}

void ControlServer::Serve(QLocalSocket* socket) {
    // One request at a time per connection: the next is read once this one is answered.
    if (socket->property(kBusyProperty).toBool()) return;
    // A client that sends requests and reads none of the answers is not answered without end.
    if (socket->bytesToWrite() > kMaxUnsentAnswers) return;
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= static_cast<qint64>(kMaxRequestLine)) {
            Answer(socket, "error request line too long", true);
        }
        return;
    }
    QByteArray line = socket->readLine(static_cast<qint64>(kMaxRequestLine) + 1);
    if (!line.endsWith('\n')) {
        Answer(socket, "error request line too long", true);
        return;
    }
    line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    if (line == "info") {
        // Answered at once, never queued: how the panel stands now, for telvis-ctl list.
        Answer(socket, "ok " + Info(), true);
        return;
    }
    if (line == "url") {
        // Answered at once: the page's addresses, token and all, blank-separated.
        if (page_urls_.empty()) {
            Answer(socket, "failed NO WEB PANEL\tthe panel was started without --listen", true);
            return;
        }
        QByteArray urls;
        for (const std::string& url : page_urls_) {
            urls += (urls.isEmpty() ? "" : " ") + QByteArray::fromStdString(url);
        }
        Answer(socket, "ok " + urls, true);
        return;
    }
    std::string why;
    const std::optional<Action> action = ParseAction(line.toStdString(), &why);
    if (!action) {
        Answer(socket, "error " + OneLine(why), true);
        return;
    }
    QTimer* deadline = socket->findChild<QTimer*>(QStringLiteral("deadline"));
    deadline->stop();
    socket->setProperty(kBusyProperty, true);
    QPointer<QLocalSocket> client(socket);
    const bool state = action->kind == Action::Kind::State;
    const quint64 id = queue_.Enqueue(
        Origin::Script, *action,
        [this, client, state](const Outcome& outcome) {
            if (!client) return;  // gone meanwhile: the action ran all the same
            QByteArray answer;
            if (!outcome.ok) {
                answer = "failed " + OneLine(outcome.title) + '\t' + OneLine(outcome.reason);
            } else if (state) {
                answer = "ok " + QByteArray::fromStdString(StateJson(queue_.View()));
            } else if (!outcome.text.empty()) {
                answer = "ok " + OneLine(outcome.text);  // done, with a word about it
            } else {
                answer = "ok";
            }
            client->setProperty(kBusyProperty, false);
            Answer(client, answer, false);
            client->findChild<QTimer*>(QStringLiteral("deadline"))->start();
            // A request that came while this one waited is served from the event loop, never
            // from inside the operation that answered.
            QTimer::singleShot(0, client, [this, client] {
                if (client) Serve(client);
            });
        },
        socket->property(kClientProperty).toULongLong());
    if (id == 0) {
        // Too many requests wait already. Not a malformed request: the panel cannot take it
        // now, most often because a box of the operator's holds the queue up.
        socket->setProperty(kBusyProperty, false);
        deadline->start();
        const std::string awaited = queue_.Awaiting();
        Answer(socket,
               "failed NOT DONE\t" +
                   OneLine(awaited.empty() ? std::string("too many requests waiting") : awaited),
               true);
    }
}

QByteArray ControlServer::Info() const {
    QJsonObject devices;
    QJsonArray unchosen;  // the ports whose device nobody chose: nothing is sent to them
    for (int port = 1; port <= 4; ++port) {
        devices.insert(QStringLiteral("COM%1").arg(port),
                       QString::fromStdString(queue_.DeviceOf(port)));
        if (!queue_.Chosen(port)) unchosen.append(QStringLiteral("COM%1").arg(port));
    }
    QJsonObject info;
    info.insert(QStringLiteral("port"), queue_.View().state.PORT_NUMBER);
    info.insert(QStringLiteral("devices"), devices);
    info.insert(QStringLiteral("unchosen"), unchosen);
    info.insert(QStringLiteral("busy"), queue_.Busy() || queue_.Waiting() > 0);
    info.insert(QStringLiteral("waiting"), queue_.Waiting());
    info.insert(QStringLiteral("awaiting"), QString::fromStdString(queue_.Awaiting()));
    // The current port's line, as the metrics tell it: up or down after its last send (null
    // before the first), and when a send to it last failed, in seconds since 1970.
    const auto& lines = queue_.panel().LineCounts();
    const auto line = lines.find(queue_.View().device);
    const bool known = line != lines.end() && line->second.state != LineCount::State::Unknown;
    info.insert(QStringLiteral("line"),
                known ? QJsonValue(line->second.state == LineCount::State::Up ? "up" : "down")
                      : QJsonValue());
    const bool failed = line != lines.end() && line->second.failed_at > 0;
    info.insert(QStringLiteral("last_failure"),
                failed ? QJsonValue(std::floor(line->second.failed_at)) : QJsonValue());
    return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

void ControlServer::Answer(QLocalSocket* socket, const QByteArray& line, bool close) {
    socket->write(line + '\n');
    socket->flush();
    if (close) socket->disconnectFromServer();
}

}  // namespace telvis::ui
