// From the command line to the Ember+ provider's address and accepted consumers, and the lines
// the program prints at its start.
#pragma once

#include <QHostAddress>
#include <QString>
#include <vector>

#include "app/options.h"
#include "ember/ember_server.h"

namespace telvis::app {

struct EmberSetup {
    QHostAddress address;
    quint16 port = 0;
    std::vector<ember::EmberServer::Subnet> peers;  // empty: loopback only
};

// The address --ember names (a name is looked up) and the peers of --ember-allow. Ember+ has no
// authentication: an address other than a loopback one is refused unless --ember-allow says
// whom to take consumers from. Throws std::runtime_error with the reason.
EmberSetup EmberSetupFrom(const Options& options);

// "Ember+: tcp HOST:PORT" and, with --ember-allow, the warning that whoever can connect from
// those addresses can drive the panel.
QString EmberStartLines(const Options& options, quint16 port);

}  // namespace telvis::app
