/*
 * Builds the web server's listen setup from the options, and the start-up lines that tell the
 * operator where to open the panel. SetupFrom resolves --listen's host, picks the token and copies
 * the TLS file paths. StartLines takes that setup and the started server, expands a wildcard
 * address into concrete hosts through BrowserHosts, and adds a warning when the traffic is
 * unencrypted and not confined to loopback.
 */
#include "app/listen.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <stdexcept>

#include "web/access_token.h"

namespace telvis::app {

web::ListenSetup SetupFrom(const Options& options) {
    web::ListenSetup setup;
    setup.port = options.listen_port;
    // A lookup happens only when the text is not an IP literal, and the first address found is the
    // one bound.
    if (!setup.address.setAddress(options.listen_host)) {
        const QHostInfo found = QHostInfo::fromName(options.listen_host);
        if (found.addresses().isEmpty()) {
            throw std::runtime_error("cannot find the address to listen on, " +
                                     options.listen_host.toStdString() + ": " +
                                     found.errorString().toStdString());
        }
        setup.address = found.addresses().first();
    }
    // Without --token-file, every run gets a new token, so a page address printed by an earlier
    // run stops working.
    setup.token =
        options.token_file.isEmpty() ? web::NewToken() : web::TokenFromFile(options.token_file);
    setup.tls_cert = options.tls_cert;
    setup.tls_key = options.tls_key;
    return setup;
}

std::vector<QString> BrowserHosts(const QHostAddress& address, const QString& host) {
    const bool any4 = address == QHostAddress(QHostAddress::AnyIPv4);
    const bool any6 = address == QHostAddress(QHostAddress::AnyIPv6);
    if (!any4 && !any6) return {host};
    // The wildcard is no address to open: every address of an interface that is up, loopback
    // first. An IPv6 link-local address needs the interface's zone, which a browser's address
    // bar does not take: it is left out.
    std::vector<QString> loopback, others;
    for (const QNetworkInterface& face : QNetworkInterface::allInterfaces()) {
        if (!face.flags().testFlag(QNetworkInterface::IsUp)) continue;
        for (const QNetworkAddressEntry& entry : face.addressEntries()) {
            const QHostAddress ip = entry.ip();
            const bool v4 = ip.protocol() == QAbstractSocket::IPv4Protocol;
            if (v4 != any4 || (!v4 && ip.isLinkLocal())) continue;
            (ip.isLoopback() ? loopback : others).push_back(ip.toString());
        }
    }
    // If no up interface had a loopback address of that family, the family's loopback literal is
    // still offered first.
    if (loopback.empty())
        loopback.push_back(any4 ? QStringLiteral("127.0.0.1") : QStringLiteral("::1"));
    loopback.insert(loopback.end(), others.begin(), others.end());
    return loopback;
}

QString StartLines(const web::ListenSetup& setup, const web::WebServer& server,
                   const QString& host) {
    QString lines;
    for (const QString& each : BrowserHosts(setup.address, host)) {
        // IPv6 literals need brackets inside a URL, so "::1" is shown as "[::1]".
        const QString shown =
            each.contains(QLatin1Char(':')) ? QLatin1Char('[') + each + ']' : each;
        lines += QStringLiteral("web panel: %1\n").arg(server.PageUrl(shown));
    }
    if (!server.Secure() && !setup.address.isLoopback()) {
        lines += QStringLiteral(
            "web panel: the traffic, token included, is not encrypted; give --tls-cert and "
            "--tls-key, or put a reverse proxy with TLS in front\n");
    }
    return lines;
}

}  // namespace telvis::app
