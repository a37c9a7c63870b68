// From the command line to a listening web panel: the address, the token, TLS, and the line
// the program prints at start.
#pragma once

#include <QHostAddress>
#include <QString>
#include <vector>

#include "app/options.h"
#include "web/web_server.h"

namespace telvis::app {

// The address --listen names (a name is looked up), the token (--token-file's, else a new one)
// and the TLS files. Throws std::runtime_error with the reason.
web::ListenSetup SetupFrom(const Options& options);

// The hosts a browser can open the panel on: `host` as given, or for a wildcard address
// (0.0.0.0, ::) each address of the host's interfaces of that family, loopback first.
std::vector<QString> BrowserHosts(const QHostAddress& address, const QString& host);

// "web panel: http://HOST:PORT/#token=TOKEN" (one line per host of BrowserHosts), and on a
// non-loopback address without TLS a second line saying that the traffic is not encrypted.
QString StartLines(const web::ListenSetup& setup, const web::WebServer& server,
                   const QString& host);

}  // namespace telvis::app
