#include "web/web_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "web/access_token.h"

namespace telvis::web {

namespace {

// A listening socket that refuses connections beyond the bound at once (a closed socket, not
// a wait), and shows every connection it hands on to `screen` first.
template <class Base>
class GuardedServer : public Base {
public:
    GuardedServer(std::function<int()> live, std::function<void(QTcpSocket*)> screen,
                  QObject* parent)
        : Base(parent), live_(std::move(live)), screen_(std::move(screen)) {}

    QTcpSocket* nextPendingConnection() override {
        QTcpSocket* socket = Base::nextPendingConnection();
        if (socket) screen_(socket);
        return socket;
    }

protected:
    void incomingConnection(qintptr fd) override {
        if (live_() >= kMaxConnections) {
            ::close(static_cast<int>(fd));
            return;
        }
        Base::incomingConnection(fd);
    }

private:
    std::function<int()> live_;
    std::function<void(QTcpSocket*)> screen_;
};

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

// A header's value in a request head ("Name: value" lines), the first of that name.
QByteArray HeaderValue(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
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

void WriteText(QTcpSocket* socket, const char* status_line, const QByteArray& text) {
    socket->write(QByteArray("HTTP/1.1 ") + status_line +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
}

const QByteArray kRefused =
    "This panel needs its address with the token, as the program printed it at start:\n"
    "web panel: http://HOST:PORT/?token=TOKEN\n";

}  // namespace

WebServer::WebServer(const ListenSetup& setup, QObject* parent)
    : QAbstractHttpServer(parent), setup_(setup) {
    auto live = [this] { return Connections(); };
    auto screen = [this](QTcpSocket* socket) { Screen(socket); };
    QTcpServer* server = nullptr;
    if (!setup.tls_cert.isEmpty() || !setup.tls_key.isEmpty()) {
        auto* tls = new GuardedServer<QSslServer>(live, screen, this);
        tls->setSslConfiguration(TlsConfiguration(setup.tls_cert, setup.tls_key));
        server = tls;
        secure_ = true;
    } else {
        server = new GuardedServer<QTcpServer>(live, screen, this);
    }
    server->setMaxPendingConnections(kMaxConnections);
    if (!server->listen(setup.address, setup.port)) {
        throw std::runtime_error("cannot listen on " + setup.address.toString().toStdString() +
                                 ":" + std::to_string(setup.port) + ": " +
                                 server->errorString().toStdString());
    }
    port_ = server->serverPort();
    bind(server);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { TakeViewers(); });
}

WebServer::~WebServer() = default;

QString WebServer::PageUrl(const QString& host) const {
    return QStringLiteral("%1://%2:%3/?token=%4")
        .arg(secure_ ? QStringLiteral("https") : QStringLiteral("http"), host,
             QString::number(port_), QString::fromLatin1(setup_.token));
}

void WebServer::Serve(const QString& path, const QByteArray& type,
                      std::function<QByteArray()> make) {
    resources_.insert(path, Resource{type, std::move(make)});
}

int WebServer::Connections() const {
    int live = 0;
    for (const QPointer<QTcpSocket>& socket : sockets_) {
        if (socket && socket->state() != QAbstractSocket::UnconnectedState) ++live;
    }
    return live;
}

QByteArray WebServer::CookieName() const {
    // One cookie per port: two panels on one host keep their own.
    return "telvis-" + QByteArray::number(port_);
}

bool WebServer::Admits(const QByteArray& cookie_header, const QUrl& url) const {
    const QByteArray name = CookieName();
    for (const QByteArray& cookie : cookie_header.split(';')) {
        const QByteArray pair = cookie.trimmed();
        if (pair.startsWith(name + '=') && SameToken(pair.mid(name.size() + 1), setup_.token)) {
            return true;
        }
    }
    const QUrlQuery query(url);
    return query.hasQueryItem(QStringLiteral("token")) &&
           SameToken(query.queryItemValue(QStringLiteral("token")).toLatin1(), setup_.token);
}

void WebServer::Screen(QTcpSocket* socket) {
    std::erase_if(sockets_, [](const QPointer<QTcpSocket>& s) { return s.isNull(); });
    sockets_.emplace_back(socket);

    // A connection that sends nothing for a while is closed: it would hold one of the places.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    idle->start(kIdleHttpMs);

    // This runs before the HTTP server reads the same bytes (it connects after us): each
    // request's head is bounded, and a WebSocket upgrade is checked here, before the server
    // answers it, for the token and for the page's own origin.
    auto head = std::make_shared<QByteArray>();
    auto ours = std::make_shared<QMetaObject::Connection>();
    *ours = connect(socket, &QTcpSocket::readyRead, this, [this, socket, idle, head, ours] {
        idle->start(kIdleHttpMs);
        head->append(socket->peek(kMaxRequestHead + 1 - head->size()));
        auto refuse = [&](const char* status_line, const QByteArray& text) {
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);  // ours and the server's
            WriteText(socket, status_line, text);
            socket->disconnectFromHost();
        };
        for (;;) {
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0) {
                if (head->size() > kMaxRequestHead) {
                    refuse("431 Request Header Fields Too Large", "request too large\n");
                }
                return;
            }
            const QByteArray request = head->left(end + 2);
            head->remove(0, end + 4);
            if (!HeaderValue(request, "upgrade").toLower().contains("websocket")) continue;
            const QByteArray target = request.left(request.indexOf('\n')).split(' ').value(1);
            const QByteArray origin = HeaderValue(request, "origin");
            if (!Admits(HeaderValue(request, "cookie"), QUrl(QString::fromLatin1(target)))) {
                refuse("403 Forbidden", kRefused);
            } else if (!origin.isEmpty() && Authority(origin).compare(HeaderValue(request, "host"),
                                                                      Qt::CaseInsensitive) != 0) {
                // Another site's page may not drive the panel with the operator's cookie.
                refuse("403 Forbidden", "WebSocket from another origin\n");
            } else {
                delete idle;  // the WebSocket lives as long as its page
                disconnect(*ours);
            }
            return;
        }
    });
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    using Status = QHttpServerResponder::StatusCode;
    // A WebSocket upgrade has passed the screen above; "handled" hands it to the WebSocket
    // server.
    if (request.value("upgrade").toLower() == "websocket") return true;
    QHttpServerResponder responder = makeResponder(request, socket);
    const QUrl url = request.url();
    if (request.method() != QHttpServerRequest::Method::Get) {
        const QByteArray text = "only GET\n";
        WriteHeaders(responder, Status::MethodNotAllowed, "text/plain; charset=utf-8", text.size());
        responder.writeHeader("Allow", "GET");
        responder.writeBody(text);
        return true;
    }
    if (!Admits(request.value("cookie"), url)) {
        WriteHeaders(responder, Status::Forbidden, "text/plain; charset=utf-8", kRefused.size());
        responder.writeBody(kRefused);
        return true;
    }
    // The token given in the address is kept in a cookie that scripts cannot read and other
    // sites cannot send, and the page is loaded again without it, so that it stays out of the
    // address bar, the history and any Referer.
    QByteArray cookie;
    if (QUrlQuery(url).hasQueryItem(QStringLiteral("token"))) {
        cookie = CookieName() + '=' + setup_.token + "; Path=/; HttpOnly; SameSite=Strict";
        if (secure_) cookie += "; Secure";
    }
    const QString path = url.path();
    if (!cookie.isEmpty() && path == QLatin1String("/")) {
        WriteHeaders(responder, Status::SeeOther, "text/plain; charset=utf-8", 0);
        responder.writeHeader("Set-Cookie", cookie);
        responder.writeHeader("Location", "/");
        responder.writeBody(QByteArray());
        return true;
    }
    auto found = resources_.constFind(path);
    if (found == resources_.constEnd()) return false;
    const QByteArray body = found->make();
    WriteHeaders(responder, Status::Ok, found->type, body.size());
    if (!cookie.isEmpty()) responder.writeHeader("Set-Cookie", cookie);
    responder.writeBody(body);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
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
        if (viewer_) viewer_(std::move(socket));
    }
}

}  // namespace telvis::web
