// From the command line to the OSC receiver's address and accepted senders, and the lines the
// program prints at its start.
#pragma once

#include <QHostAddress>
#include <QString>
#include <vector>

#include "app/options.h"
#include "osc/osc_server.h"

namespace telvis::app {

struct OscSetup {
    QHostAddress address;
    quint16 port = 0;
    std::vector<osc::OscServer::Subnet> senders;  // empty: loopback only
};

// The address --osc names (a name is looked up) and the senders of --osc-allow. OSC has no
// authentication: an address other than a loopback one is refused unless --osc-allow says whom
// to take messages from. Throws std::runtime_error with the reason.
OscSetup OscSetupFrom(const Options& options);

// "OSC: udp HOST:PORT" and, with --osc-allow, the warning that whoever can send from those
// addresses can press the panel's buttons.
QString OscStartLines(const Options& options, quint16 port);

}  // namespace telvis::app
