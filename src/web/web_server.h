// The panel's HTTP and WebSocket server: the page's files, its layout, and the WebSocket of
// every viewer, all behind the run's token, with bounded sizes and connections.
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
inline constexpr int kMaxConnections = 64;          // HTTP and WebSocket together
inline constexpr qsizetype kMaxRequestHead = 8192;  // a request's line and headers
inline constexpr int kIdleHttpMs = 30000;           // an HTTP connection with nothing to do
inline constexpr quint64 kMaxMessage = 4096;        // a message from a page

class WebServer : public QAbstractHttpServer {
public:
    // Listens at once; throws std::runtime_error with the reason (address in use, a
    // certificate or key that cannot be read).
    explicit WebServer(const ListenSetup& setup, QObject* parent = nullptr);
    ~WebServer() override;

    quint16 Port() const { return port_; }
    bool Secure() const { return secure_; }
    // The address a browser opens first: the page with the token in its query.
    QString PageUrl(const QString& host) const;

    // Serves `path` (GET) from `make`, as `type`.
    void Serve(const QString& path, const QByteArray& type, std::function<QByteArray()> make);
    // Called with each WebSocket that showed the token and came from the page's own origin.
    void OnViewer(std::function<void(std::unique_ptr<QWebSocket>)> viewer) {
        viewer_ = std::move(viewer);
    }
    // Connections open now, HTTP and WebSocket.
    int Connections() const;

    // Whether a request with these headers may be served (the token, in the cookie or in the
    // query). Public for the socket screen below.
    bool Admits(const QByteArray& cookie_header, const QUrl& url) const;
    QByteArray CookieName() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void Screen(QTcpSocket* socket);
    void TakeViewers();

    ListenSetup setup_;
    quint16 port_ = 0;
    bool secure_ = false;
    struct Resource {
        QByteArray type;
        std::function<QByteArray()> make;
    };
    QHash<QString, Resource> resources_;
    std::vector<QPointer<QTcpSocket>> sockets_;
    std::function<void(std::unique_ptr<QWebSocket>)> viewer_;
};

}  // namespace telvis::web
