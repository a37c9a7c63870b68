// From the command line to a listening web panel: the address, the token, TLS, and the line
// the program prints at start.
#pragma once

#include <QString>

#include "app/options.h"
#include "web/web_server.h"

namespace telvis::app {

// The address --listen names (a name is looked up), the token (--token-file's, else a new one)
// and the TLS files. Throws std::runtime_error with the reason.
web::ListenSetup SetupFrom(const Options& options);

// "web panel: http://HOST:PORT/#token=TOKEN", and on a non-loopback address without TLS a
// second line saying that the traffic is not encrypted.
QString StartLines(const web::ListenSetup& setup, const web::WebServer& server,
                   const QString& host);

}  // namespace telvis::app
