// From the command line to a listening web panel: the address, the token, TLS, and the line
// the program prints at start.
#pragma once

#include <QString>

#include "ui/options.h"
#include "web/web_server.h"

namespace telvis::web {

// The address --listen names (a name is looked up), the token (--token-file's, else a new one)
// and the TLS files. Throws std::runtime_error with the reason.
ListenSetup SetupFrom(const ui::Options& options);

// "web panel: http://HOST:PORT/#token=TOKEN", and on a non-loopback address without TLS a
// second line saying that the traffic is not encrypted.
QString StartLines(const ListenSetup& setup, const WebServer& server, const QString& host);

}  // namespace telvis::web
