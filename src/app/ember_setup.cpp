/*
 * Turns the --ember options into the Ember+ provider's bind address, port and accepted peer
 * subnets, and into the text printed at start. EmberSetupFrom resolves the host, parses each
 * --ember-allow entry, and refuses a non-loopback address that has no peers. EmberStartLines
 * formats the host as given with the port the caller passes, and lists the allowed subnets.
 */
#include "app/ember_setup.h"

#include <QHostInfo>
#include <stdexcept>

namespace telvis::app {

EmberSetup EmberSetupFrom(const Options& options) {
    EmberSetup setup;
    setup.port = options.ember_port;
    // setAddress fails only on text that is not an IP literal, and only then is a blocking name
    // lookup done. When a name has several addresses, the first is kept, so just one of them is
    // bound.
    if (!setup.address.setAddress(options.ember_host)) {
        const QHostInfo found = QHostInfo::fromName(options.ember_host);
        if (found.addresses().isEmpty()) {
            throw std::runtime_error("cannot find the address for Ember+, " +
                                     options.ember_host.toStdString() + ": " +
                                     found.errorString().toStdString());
        }
        setup.address = found.addresses().first();
    }
    // ParseOptions has already given a bare address its full prefix (/32 or /128), so each entry
    // reaches parseSubnet with a prefix.
    for (const QString& subnet : options.ember_allow)
        setup.peers.push_back(QHostAddress::parseSubnet(subnet));
    if (!setup.address.isLoopback() && setup.peers.empty()) {
        throw std::runtime_error(
            "--ember " + options.ember_host.toStdString() +
            " is not a loopback address, and Ember+ has no authentication: anyone who can reach "
            "it could drive the panel; give the consumers to take with --ember-allow "
            "ADDRESS[/PREFIX], or use 127.0.0.1");
    }
    return setup;
}

QString EmberStartLines(const Options& options, quint16 port) {
    const QString& host = options.ember_host;
    // A host containing ':' is an IPv6 literal and gets brackets, so "::1" with port 9000 prints
    // "tcp [::1]:9000". The port is the caller's argument, not options.ember_port.
    QString lines = QStringLiteral("Ember+: tcp %1:%2\n")
                        .arg(host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + ']' : host)
                        .arg(port);
    if (!options.ember_allow.isEmpty()) {
        lines += QStringLiteral(
                     "Ember+: anyone who can connect from %1 can drive the panel (Ember+ has no "
                     "authentication)\n")
                     .arg(options.ember_allow.join(QStringLiteral(", ")));
    }
    return lines;
}

}  // namespace telvis::app
