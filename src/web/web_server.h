// The panel's HTTP and WebSocket server: the page's files, its layout, and the WebSocket of
// every viewer, the layout and the WebSocket behind the run's token, with bounded sizes,
// connections and times, whatever callers do.
#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QWebSocket>
#include <functional>
#include <memory>
#include <vector>

namespace telvis::web {

struct ListenSetup {
    QHostAddress address;
    quint16 port = 0;  // 0: any free port
    QByteArray token;
    QString tls_cert;  // PEM files; both empty: plain HTTP
    QString tls_key;
};

// The bounds that keep a careless or hostile client from holding the panel.
// Past either, a connection gives its place up to the newcomer: the one that has waited longest
// for its first whole head, else for its next (never a viewer, nor an API caller with the
// token).
inline constexpr int kMaxConnections = 64;  // HTTP and WebSocket together, from their accept
inline constexpr int kMaxPerAddress = 32;   // of those, from one address
inline constexpr qsizetype kMaxRequestHead = 8192;  // a request's line and headers
inline constexpr int kMaxHeaderLines = 64;          // and its header lines
inline constexpr int kListenBacklog = 1024;         // connections the kernel holds unaccepted
// The TLS handshake and the first head from the accept, each later head from its first byte,
// and a WebSocket's token from its upgrade, each whole within this; bytes do not extend it.
inline constexpr int kHeadMs = 10000;
inline constexpr int kIdleHttpMs = 30000;     // an HTTP connection between requests
inline constexpr quint64 kMaxMessage = 4096;  // a message from a page
// Answers waiting for a caller that does not read: an HTTP connection is let go past the
// first; a WebSocket past the second (above the page's own bound on what it is sent).
inline constexpr qint64 kMaxUnsentHttp = 1 << 20;
inline constexpr qint64 kMaxUnsentSocket = 5 << 20;

class Listener;

class WebServer : public QAbstractHttpServer {
public:
    // Listens at once; throws std::runtime_error with the reason (address in use, a
    // certificate or key that cannot be read).
    explicit WebServer(const ListenSetup& setup, QObject* parent = nullptr);
    ~WebServer() override;

    quint16 Port() const { return port_; }
    bool Secure() const { return secure_; }
    // The address a browser opens first: the page, with the token in its fragment (a browser
    // never sends that part of an address anywhere).
    QString PageUrl(const QString& host) const;

    // Serves `path` (GET) from `make`, as `type`; to anyone (the page's own files, which hold
    // nothing of the panel's) or only with the token as a bearer (Authorization header).
    enum class Access { Anyone, Token };
    void Serve(const QString& path, const QByteArray& type, std::function<QByteArray()> make,
               Access access = Access::Token);
    // Called with each WebSocket that came from the page's own origin and whose first message
    // was the token.
    void OnViewer(std::function<void(std::unique_ptr<QWebSocket>)> viewer) {
        viewer_ = std::move(viewer);
    }
    // Called with each request whose path begins with /api/, whatever its method; it answers.
    void OnApi(std::function<void(const QHttpServerRequest&, QTcpSocket*)> api) {
        api_ = std::move(api);
    }
    // Connections open now, HTTP and WebSocket, counted from their accept (a TLS handshake
    // too).
    int Connections() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void TakeViewers();
    void Present(QWebSocket* socket, const QString& text);
    bool Bearer(const QHttpServerRequest& request) const;

    ListenSetup setup_;
    Listener* listener_ = nullptr;
    quint16 port_ = 0;
    bool secure_ = false;
    struct Resource {
        QByteArray type;
        std::function<QByteArray()> make;
        Access access;
    };
    QHash<QString, Resource> resources_;
    // WebSockets whose token has not come yet.
    std::vector<std::unique_ptr<QWebSocket>> pending_;
    std::function<void(std::unique_ptr<QWebSocket>)> viewer_;
    std::function<void(const QHttpServerRequest&, QTcpSocket*)> api_;
};

}  // namespace telvis::web
