#include "web/web_server.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "web/access_token.h"
#include "web/api.h"
#include "web/head_screen.h"

namespace telvis::web {

namespace {

constexpr const char* kAnswered = "telvis_answered";

// What waits to be written to the caller, TLS records included.
qint64 Unsent(const QTcpSocket* socket) {
    qint64 unsent = socket->bytesToWrite();
    if (auto* tls = qobject_cast<const QSslSocket*>(socket)) unsent += tls->encryptedBytesToWrite();
    return unsent;
}

// A plain answer after which the connection is closed; the HTTP server writes nothing more.
void Refuse(QTcpSocket* socket, const char* status_line, const QByteArray& text,
            const char* type = "text/plain; charset=utf-8") {
    socket->setProperty(kAnswered, true);
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    socket->write(QByteArray("HTTP/1.1 ") + status_line + "\r\nContent-Type: " + type +
                  "\r\nContent-Length: " + QByteArray::number(text.size()) +
                  "\r\nConnection: close\r\n\r\n" + text);
    socket->disconnectFromHost();
}

// A head the screen refused, answered in the form its caller reads: an API caller gets the
// API's JSON, anyone else a line of text.
void RefuseHead(QTcpSocket* socket, const char* status_line, const HeadScreen& screen) {
    if (screen.Target().startsWith("/api/")) {
        Refuse(socket, status_line, Failed("malformed", screen.Why().toStdString()) + '\n',
               "application/json");
    } else {
        Refuse(socket, status_line, screen.Why() + '\n');
    }
}

}  // namespace

// Where a connection stands among the listener's places: whether it has sent a whole head yet,
// since when it has waited for one (from its accept, or from its last head), and whether it is
// kept (a viewer, or an API caller with the token), never given up for another caller.
struct Seat {
    bool headed = false;
    std::chrono::steady_clock::time_point waiting = std::chrono::steady_clock::now();
    bool kept = false;

    // Which of two gives its place up first: one that never sent a whole head before one that
    // did, then the one that has waited longer.
    bool GoesBefore(const Seat& other) const {
        if (headed != other.headed) return !headed;
        return waiting < other.waiting;
    }
};

// A caller's connection, from its accept. Its bytes are screened before the HTTP server reads
// them (our reader is connected first; a second one, connected after the server's, notes what
// the server has left, so that each byte is screened once). It has one deadline at a time:
// the TLS handshake and a head must be whole within kHeadMs, a WebSocket's token must come
// within kHeadMs of its upgrade, and a connection between requests may wait kIdleHttpMs.
// After an upgrade's head, what the caller sends is screened as WebSocket frames, whoever
// reads it then.
template <class Base>
class Guest : public Base, public Seat {
public:
    explicit Guest(QObject* parent)
        : Base(parent), screen_(kMaxRequestHead, kMaxHeaderLines), frames_(kMaxMessage) {
        deadline_ = new QTimer(this);
        deadline_->setObjectName(QStringLiteral("deadline"));
        deadline_->setSingleShot(true);
        QObject::connect(deadline_, &QTimer::timeout, this, [this] { this->abort(); });
        deadline_->start(kHeadMs);
        // A head is short: the socket never holds much more than one of a flood.
        this->setReadBufferSize(2 * kMaxRequestHead);
        QObject::connect(this, &QIODevice::readyRead, this, [this] { Screen(); });
        screening_ = true;
    }

protected:
    void connectNotify(const QMetaMethod& signal) override {
        Base::connectNotify(signal);
        if (screening_ && !after_server_ &&
            signal == QMetaMethod::fromSignal(&QIODevice::readyRead)) {
            after_server_ = true;
            QObject::connect(this, &QIODevice::readyRead, this,
                             [this] { left_ = this->bytesAvailable(); });
        }
    }

    void disconnectNotify(const QMetaMethod& signal) override {
        Base::disconnectNotify(signal);
        // The HTTP server hands an upgraded connection to the WebSocket server having ended
        // every connection of its signals, ours too: our reader comes back, first again.
        if (upgraded_ && !handed_over_ && !signal.isValid() &&
            !this->property(kAnswered).toBool()) {
            handed_over_ = true;
            QObject::connect(this, &QIODevice::readyRead, this, [this] { ScreenFrames(); });
        }
    }

private:
    void Screen() {
        // A caller that sends requests and reads no answers is let go before it costs more.
        if (Unsent(this) > kMaxUnsentHttp) {
            QObject::disconnect(this, &QIODevice::readyRead, nullptr, nullptr);
            this->abort();
            return;
        }
        if (upgraded_) {
            ScreenFrames();
            return;
        }
        const qint64 available = this->bytesAvailable();
        const qint64 fresh = available - left_;
        left_ = available;
        if (fresh <= 0) return;
        if (!screen_.InHead() && idle_) {
            idle_ = false;
            deadline_->start(kHeadMs);
        }
        const QByteArray bytes = this->peek(available).right(fresh);
        const quint64 heads = screen_.Heads();
        const HeadScreen::Verdict verdict = screen_.Feed(bytes);
        if (screen_.Heads() != heads) {
            headed = true;
            waiting = std::chrono::steady_clock::now();
        }
        switch (verdict) {
            case HeadScreen::Verdict::Bad:
                deadline_->start(kHeadMs);
                RefuseHead(this, "400 Bad Request", screen_);
                return;
            case HeadScreen::Verdict::TooLarge:
                deadline_->start(kHeadMs);
                RefuseHead(this, "431 Request Header Fields Too Large", screen_);
                return;
            case HeadScreen::Verdict::Upgrade:
                // The WebSocket's handshake and its token, from now; the HTTP server answers
                // or hands the connection on, and what follows the head is frames.
                upgraded_ = true;
                deadline_->start(kHeadMs);
                return;
            case HeadScreen::Verdict::More:
                if (!screen_.InHead()) {
                    idle_ = true;
                    deadline_->start(kIdleHttpMs);
                }
                return;
        }
    }

    // Every byte is taken out, screened once, and put back a whole frame at a time, so that
    // nobody reads a frame we have not seen whole; a frame's beginning waits here for its end.
    // What was put back and is still unread comes out again first, and is not screened twice.
    void ScreenFrames() {
        const QByteArray all = this->readAll();
        qsizetype old = 0;
        if (handed_over_ && !head_given_) {
            // The upgrade's head, unread again for the WebSocket server.
            head_given_ = true;
            old = std::min(all.size(), screen_.LastHead());
        } else if (all.startsWith(given_)) {
            old = given_.size();
        }
        const QByteArrayView fresh = QByteArrayView(all).sliced(old);
        const quint64 whole_before = frames_.Whole();
        if (!frames_.Feed(fresh)) {
            // Unmasked, or longer than any message the page sends: the connection ends, and
            // the frame is never read.
            QObject::disconnect(this, &QIODevice::readyRead, nullptr, nullptr);
            this->abort();
            return;
        }
        held_.append(fresh);
        const qsizetype whole = qsizetype(frames_.Whole() - whole_before);
        given_ = all.first(old) + held_.first(whole);
        held_.remove(0, whole);
        for (qsizetype i = given_.size(); i-- > 0;) this->ungetChar(given_[i]);
    }

    HeadScreen screen_;
    FrameScreen frames_;
    QTimer* deadline_;
    qint64 left_ = 0;  // bytes the HTTP server had not taken when it was last told
    bool idle_ = true;
    bool screening_ = false;
    bool after_server_ = false;
    bool upgraded_ = false;     // a whole upgrade's head has come: frames follow
    bool handed_over_ = false;  // to the WebSocket server
    bool head_given_ = false;
    QByteArray given_;  // put back by the last screening
    QByteArray held_;   // the beginning of a frame
};

// Marks a connection as one the listener keeps whoever comes.
void Keep(QTcpSocket* socket) {
    if (auto* seat = dynamic_cast<Seat*>(socket)) seat->kept = true;
}

// The listening socket: it accepts callers as they come, a bounded number in each pass of the
// event loop, and closes at once one over the bounds, so that no pattern of callers keeps the
// rest out.
class Listener : public QTcpServer {
public:
    Listener(std::optional<QSslConfiguration> tls, QObject* parent)
        : QTcpServer(parent), tls_(std::move(tls)) {
        // The bounds are ours, counted from the accept; the server stops accepting only until
        // the next pass, and the kernel's queue holds what a flood brings between two, so that
        // a caller's connection is not dropped there (to be tried again a second later).
        setMaxPendingConnections(std::numeric_limits<int>::max());
        setListenBacklogSize(kListenBacklog);
    }

    int Live(const QHostAddress* from = nullptr) {
        std::erase_if(guests_, [](const Place& p) {
            return p.socket.isNull() || p.socket->state() == QAbstractSocket::UnconnectedState;
        });
        if (!from) return static_cast<int>(guests_.size());
        return static_cast<int>(std::count_if(guests_.begin(), guests_.end(), [&](auto& p) {
            return p.socket->peerAddress().isEqual(*from, QHostAddress::ConvertV4MappedToIPv4);
        }));
    }

    QTcpSocket* Find(const QHostAddress& address, quint16 port) {
        for (const Place& p : guests_) {
            if (p.socket && p.socket->peerPort() == port && p.socket->peerAddress() == address) {
                return p.socket;
            }
        }
        return nullptr;
    }

protected:
    void incomingConnection(qintptr fd) override {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        QHostAddress from;
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
            from.setAddress(reinterpret_cast<const sockaddr*>(&peer));
        }
        EndPassAfter(kMaxConnections);
        if (!MakeRoom(&from, kMaxPerAddress) || !MakeRoom(nullptr, kMaxConnections)) {
            ::close(static_cast<int>(fd));
            return;
        }
        if (!tls_) {
            auto* socket = new Guest<QTcpSocket>(this);
            if (!socket->setSocketDescriptor(fd)) {
                ::close(static_cast<int>(fd));
                delete socket;
                return;
            }
            guests_.push_back({socket, socket});
            addPendingConnection(socket);
            return;
        }
        auto* socket = new Guest<QSslSocket>(this);
        socket->setSslConfiguration(*tls_);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(static_cast<int>(fd));
            delete socket;
            return;
        }
        guests_.push_back({socket, socket});
        // Handed to the HTTP server once encrypted; until then it is ours to end.
        auto ours = std::make_shared<QMetaObject::Connection>();
        connect(socket, &QSslSocket::encrypted, this, [this, socket, ours] {
            disconnect(*ours);
            addPendingConnection(socket);
        });
        *ours = connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] {
            if (!socket->isEncrypted()) socket->abort();
        });
        socket->startServerEncryption();
    }

private:
    // One pass of the event loop accepts at most `bound` callers; those that come faster wait
    // in the kernel's queue while the bytes of the callers already in are read. Without it, a
    // flood that connects again as fast as it is dropped would be accepted and dropped for ever,
    // and no caller's head would be read, on a machine that reads slower than the flood comes.
    void EndPassAfter(int bound) {
        if (accepted_++ == 0) {
            QTimer::singleShot(0, this, [this] {
                accepted_ = 0;
                setMaxPendingConnections(std::numeric_limits<int>::max());
                resumeAccepting();
            });
        }
        // Qt looks at the bound on pending connections before each accept: the server takes
        // ours at once, so a bound of none ends the pass after this one.
        if (accepted_ >= bound) setMaxPendingConnections(0);
    }

    // Room for one more caller from `from` (from anywhere: null) within `bound`: past it, a
    // connection gives its place up, the one that has waited longest for its first whole head,
    // else the one that has waited longest for its next. A flood of connections that send
    // nothing, or trickle their heads, so never keeps out a caller who sends a head at once.
    // A connection whose bytes wait unread (a head sent at once, not read yet because the
    // connections came faster) keeps its place until they are. False when no place is free.
    bool MakeRoom(const QHostAddress* from, int bound) {
        if (Live(from) < bound) return true;
        const Place* longest = nullptr;
        for (const Place& p : guests_) {
            if (p.seat->kept || Unread(p.socket)) continue;
            if (from &&
                !p.socket->peerAddress().isEqual(*from, QHostAddress::ConvertV4MappedToIPv4)) {
                continue;
            }
            if (!longest || p.seat->GoesBefore(*longest->seat)) longest = &p;
        }
        if (!longest) return false;
        longest->socket->abort();
        return true;
    }

    static bool Unread(QTcpSocket* socket) {
        int waiting = 0;
        return ::ioctl(static_cast<int>(socket->socketDescriptor()), FIONREAD, &waiting) == 0 &&
               waiting > 0;
    }

    struct Place {
        QPointer<QTcpSocket> socket;
        Seat* seat;  // the same object, while `socket` lives
    };
    std::optional<QSslConfiguration> tls_;
    std::vector<Place> guests_;
    int accepted_ = 0;  // in this pass
};

namespace {

QByteArray ReadFile(const QString& path, const char* what) {
    const QByteArray name = QFile::encodeName(path);
    auto failed = [&](const std::string& why) {
        return std::runtime_error(std::string("cannot read the ") + what + " " +
                                  name.toStdString() + ": " + why);
    };
    // Only a regular file (or a link to one): a named pipe would wait for a writer for ever,
    // a device could give without end. O_NONBLOCK keeps the open itself from waiting.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) throw failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw failed("not a regular file");
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw failed(std::strerror(errno));
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw failed("not a regular file");
    }
    return file.read(1 << 20);
}

// OpenSSL checks that the key belongs to the certificate when a TLS context is made from them;
// made once at start, on a socket pair, a key that does not match stops the start instead of
// every handshake failing later.
void CheckKeyMatches(const QSslConfiguration& tls, const QString& cert_file,
                     const QString& key_file) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    QString problem;
    {
        QSslSocket probe;
        if (!probe.setSocketDescriptor(ends[0])) {
            ::close(ends[0]);
            ::close(ends[1]);
            return;
        }
        probe.setSslConfiguration(tls);
        QObject::connect(&probe, &QSslSocket::errorOccurred, [&] {
            if (problem.isEmpty()) problem = probe.errorString();
        });
        probe.startServerEncryption();
        probe.abort();
    }
    ::close(ends[1]);
    if (!problem.isEmpty()) {
        throw std::runtime_error("the key in " + QFile::encodeName(key_file).toStdString() +
                                 " does not match the certificate in " +
                                 QFile::encodeName(cert_file).toStdString() + " (" +
                                 problem.toStdString() + ")");
    }
}

QSslConfiguration TlsConfiguration(const QString& cert_file, const QString& key_file) {
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(ReadFile(cert_file, "certificate"), QSsl::Pem);
    if (chain.isEmpty()) {
        throw std::runtime_error("no PEM certificate in " +
                                 QFile::encodeName(cert_file).toStdString());
    }
    const QByteArray pem = ReadFile(key_file, "key");
    QSslKey key;
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) break;
    }
    if (key.isNull()) {
        throw std::runtime_error("no unencrypted PEM private key (RSA or EC) in " +
                                 QFile::encodeName(key_file).toStdString());
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(chain.first());
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    CheckKeyMatches(tls, cert_file, key_file);
    return tls;
}

// The origin's host and port as a Host header spells them.
QByteArray Authority(const QByteArray& origin) {
    const QUrl url(QString::fromLatin1(origin));
    if (!url.isValid() || url.host().isEmpty()) return {};
    QString authority = url.host();
    if (authority.contains(QLatin1Char(':'))) authority = QLatin1Char('[') + authority + ']';
    if (url.port() != -1) authority += QLatin1Char(':') + QString::number(url.port());
    return authority.toLatin1();
}

// The headers every answer carries: nothing cached, nothing framed, nothing sniffed, and the
// page may speak only to where it came from.
void WriteHeaders(QHttpServerResponder& responder, QHttpServerResponder::StatusCode status,
                  const QByteArray& type, qsizetype length) {
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(length));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Content-Security-Policy",
                          "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                          "frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
}

const QByteArray kRefused =
    "This panel needs its address with the token, as the program printed it at start:\n"
    "web panel: http://HOST:PORT/#token=TOKEN\n";

// The one value of a header, by its name in any case (the screen has refused two of one).
QByteArray Header(const QHttpServerRequest& request, QByteArrayView name) {
    for (const auto& [key, value] : request.headers()) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) return value.trimmed();
    }
    return {};
}

bool ListNames(const QByteArray& list, QByteArrayView item) {
    for (const QByteArray& part : list.split(',')) {
        if (QByteArrayView(part.trimmed()).compare(item, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Whether the request asks to leave HTTP, in the screen's own terms: the HTTP server may hand
// such a request to the WebSocket server, so each one is checked here.
bool AsksUpgrade(const QHttpServerRequest& request) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare("upgrade", Qt::CaseInsensitive) == 0) return true;
        if (key.compare("connection", Qt::CaseInsensitive) == 0 && ListNames(value, "upgrade")) {
            return true;
        }
    }
    return request.method() == QHttpServerRequest::Method::Connect;
}

// Characters a token may hold, so that one given in an old-style address can be moved into a
// Location header safely.
bool TokenLike(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 256) return false;
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace

WebServer::WebServer(const ListenSetup& setup, QObject* parent)
    : QAbstractHttpServer(parent), setup_(setup) {
    std::optional<QSslConfiguration> tls;
    if (!setup.tls_cert.isEmpty() || !setup.tls_key.isEmpty()) {
        tls = TlsConfiguration(setup.tls_cert, setup.tls_key);
        secure_ = true;
    }
    listener_ = new Listener(std::move(tls), this);
    if (!listener_->listen(setup.address, setup.port)) {
        throw std::runtime_error("cannot listen on " + setup.address.toString().toStdString() +
                                 ":" + std::to_string(setup.port) + ": " +
                                 listener_->errorString().toStdString());
    }
    port_ = listener_->serverPort();
    bind(listener_);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { TakeViewers(); });
}

WebServer::~WebServer() = default;

QString WebServer::PageUrl(const QString& host) const {
    return QStringLiteral("%1://%2:%3/#token=%4")
        .arg(secure_ ? QStringLiteral("https") : QStringLiteral("http"), host,
             QString::number(port_), QString::fromLatin1(setup_.token));
}

void WebServer::Serve(const QString& path, const QByteArray& type, std::function<QByteArray()> make,
                      Access access) {
    resources_.insert(path, Resource{type, std::move(make), access});
}

int WebServer::Connections() const {
    return listener_->Live();
}

bool WebServer::Bearer(const QHttpServerRequest& request) const {
    const QByteArray authorization = Header(request, "authorization");
    return authorization.size() > 7 &&
           authorization.first(7).compare("Bearer ", Qt::CaseInsensitive) == 0 &&
           SameToken(authorization.mid(7).trimmed(), setup_.token);
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    using Status = QHttpServerResponder::StatusCode;
    if (AsksUpgrade(request)) {
        // Checked on the head the HTTP server parsed, which the screen has made sure is the head
        // the WebSocket server will read. Refused: answered here and closed, and "not handled",
        // so that the HTTP server hands nothing on. The token comes in the WebSocket's first
        // message (below), not in the head.
        const QByteArray origin = Header(request, "origin");
        const QByteArray host = Header(request, "host");
        if (request.method() != QHttpServerRequest::Method::Get ||
            request.url().path() != QLatin1String("/ws") ||
            Header(request, "upgrade").compare("websocket", Qt::CaseInsensitive) != 0 ||
            !ListNames(Header(request, "connection"), "upgrade") || host.isEmpty()) {
            Refuse(socket, "400 Bad Request", "a WebSocket is GET /ws with its upgrade headers\n");
            return false;
        }
        if (!origin.isEmpty() && Authority(origin).compare(host, Qt::CaseInsensitive) != 0) {
            // Another site's page may not drive the panel.
            Refuse(socket, "403 Forbidden", "WebSocket from another origin\n");
            return false;
        }
        return true;
    }
    if (api_ && request.url().path().startsWith(QLatin1String("/api/"))) {
        // A caller with the token keeps its place until it is answered (or, holding an
        // arrow, until it lets go).
        if (Bearer(request)) Keep(socket);
        api_(request, socket);
        return true;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    const QUrl url = request.url();
    if (request.method() != QHttpServerRequest::Method::Get) {
        const QByteArray text = "only GET\n";
        WriteHeaders(responder, Status::MethodNotAllowed, "text/plain; charset=utf-8", text.size());
        responder.writeHeader("Allow", "GET");
        responder.writeBody(text);
        return true;
    }
    const QString path = url.path();
    // An address of the earlier form, with the token in its query: the token moves to the
    // fragment, where the page takes it.
    const QUrlQuery query(url);
    const QByteArray given = query.queryItemValue(QStringLiteral("token")).toLatin1();
    if (path == QLatin1String("/") && TokenLike(given)) {
        WriteHeaders(responder, Status::SeeOther, "text/plain; charset=utf-8", 0);
        responder.writeHeader("Location", "/#token=" + given);
        responder.writeBody(QByteArray());
        return true;
    }
    auto found = resources_.constFind(path);
    if (found == resources_.constEnd()) return false;
    if (found->access == Access::Token && !Bearer(request)) {
        WriteHeaders(responder, Status::Forbidden, "text/plain; charset=utf-8", kRefused.size());
        responder.writeBody(kRefused);
        return true;
    }
    const QByteArray body = found->make();
    WriteHeaders(responder, Status::Ok, found->type, body.size());
    responder.writeBody(body);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (socket->property(kAnswered).toBool()) return;  // refused above, already answered
    QHttpServerResponder responder = makeResponder(request, socket);
    const QByteArray text = "not found\n";
    WriteHeaders(responder, QHttpServerResponder::StatusCode::NotFound, "text/plain; charset=utf-8",
                 text.size());
    responder.writeBody(text);
}

void WebServer::TakeViewers() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket) break;
        socket->setMaxAllowedIncomingFrameSize(kMaxMessage);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessage);
        QWebSocket* s = socket.get();
        // Pongs to a flood of pings pile up like any answer: past the bound, the caller goes.
        if (QTcpSocket* tcp = listener_->Find(s->peerAddress(), s->peerPort())) {
            connect(tcp, &QIODevice::readyRead, s, [tcp] {
                if (Unsent(tcp) > kMaxUnsentSocket) tcp->abort();
            });
        }
        connect(s, &QWebSocket::textMessageReceived, this,
                [this, s](const QString& text) { Present(s, text); });
        connect(s, &QWebSocket::binaryMessageReceived, this, [this, s] { Present(s, {}); });
        connect(s, &QWebSocket::disconnected, this, [this, s] { Present(s, {}); });
        pending_.push_back(std::move(socket));
    }
}

void WebServer::Present(QWebSocket* socket, const QString& text) {
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [socket](const auto& p) { return p.get() == socket; });
    if (found == pending_.end()) return;
    std::unique_ptr<QWebSocket> taken = std::move(*found);
    pending_.erase(found);
    socket->disconnect(this);
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    const bool shown =
        m.value(QLatin1String("op")).toString() == QLatin1String("token") &&
        SameToken(m.value(QLatin1String("token")).toString().toLatin1(), setup_.token);
    QTcpSocket* tcp = listener_->Find(socket->peerAddress(), socket->peerPort());
    if (!shown || !viewer_ || !tcp) {
        // The page knows by the code that its token is not this run's (4001).
        taken.release();
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();  // we may be inside one of its signals
            return;
        }
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(4001), QStringLiteral("token"));
        // A caller that does not answer the close is not waited for.
        QTimer::singleShot(kHeadMs, socket, [socket] { socket->abort(); });
        return;
    }
    if (auto* deadline = tcp->findChild<QTimer*>(QStringLiteral("deadline"))) deadline->stop();
    Keep(tcp);
    viewer_(std::move(taken));
}

}  // namespace telvis::web
