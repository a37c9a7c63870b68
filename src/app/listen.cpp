#include "app/listen.h"

#include <QHostInfo>
#include <stdexcept>

#include "web/access_token.h"

namespace telvis::app {

web::ListenSetup SetupFrom(const Options& options) {
    web::ListenSetup setup;
    setup.port = options.listen_port;
    if (!setup.address.setAddress(options.listen_host)) {
        const QHostInfo found = QHostInfo::fromName(options.listen_host);
        if (found.addresses().isEmpty()) {
            throw std::runtime_error("cannot find the address to listen on, " +
                                     options.listen_host.toStdString() + ": " +
                                     found.errorString().toStdString());
        }
        setup.address = found.addresses().first();
    }
    setup.token =
        options.token_file.isEmpty() ? web::NewToken() : web::TokenFromFile(options.token_file);
    setup.tls_cert = options.tls_cert;
    setup.tls_key = options.tls_key;
    return setup;
}

QString StartLines(const web::ListenSetup& setup, const web::WebServer& server,
                   const QString& host) {
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + ']' : host;
    QString lines = QStringLiteral("web panel: %1\n").arg(server.PageUrl(shown));
    if (!server.Secure() && !setup.address.isLoopback()) {
        lines += QStringLiteral(
            "web panel: the traffic, token included, is not encrypted; give --tls-cert and "
            "--tls-key, or put a reverse proxy with TLS in front\n");
    }
    return lines;
}

}  // namespace telvis::app
