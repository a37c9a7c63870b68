/*
 * Turns the OSC options into the receiver's address, port and accepted sender subnets, and builds
 * the lines printed at the start. OscSetupFrom runs before anything starts and throws
 * std::runtime_error when the host cannot be found, or when the address is not a loopback one and
 * no sender was given. OscStartLines is given the port the running server reports.
 */
#include "app/osc_setup.h"

#include <QHostInfo>
#include <stdexcept>

namespace telvis::app {

OscSetup OscSetupFrom(const Options& options) {
    OscSetup setup;
    setup.port = options.osc_port;
    // A literal address is taken as it stands; anything else is looked up as a host name,
    // blocking, and the first address found is used.
    if (!setup.address.setAddress(options.osc_host)) {
        const QHostInfo found = QHostInfo::fromName(options.osc_host);
        if (found.addresses().isEmpty()) {
            throw std::runtime_error("cannot find the address for OSC, " +
                                     options.osc_host.toStdString() + ": " +
                                     found.errorString().toStdString());
        }
        setup.address = found.addresses().first();
    }
    for (const QString& subnet : options.osc_allow)
        setup.senders.push_back(QHostAddress::parseSubnet(subnet));
    // Checked after the senders are parsed, so a non-loopback address passes only with at least
    // one --osc-allow entry.
    if (!setup.address.isLoopback() && setup.senders.empty()) {
        throw std::runtime_error(
            "--osc " + options.osc_host.toStdString() +
            " is not a loopback address, and OSC has no authentication: anyone who can reach it "
            "could press the panel's buttons; give the senders to take messages from with "
            "--osc-allow ADDRESS[/PREFIX], or use 127.0.0.1");
    }
    return setup;
}

QString OscStartLines(const Options& options, quint16 port) {
    const QString& host = options.osc_host;
    // An IPv6 host holds colons, so it is bracketed to keep the port apart: ::1 with 9000 prints
    // "[::1]:9000".
    QString lines = QStringLiteral("OSC: udp %1:%2\n")
                        .arg(host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + ']' : host)
                        .arg(port);
    if (!options.osc_allow.isEmpty()) {
        lines += QStringLiteral(
                     "OSC: anyone who can send from %1 can press the panel's buttons (OSC has "
                     "no authentication)\n")
                     .arg(options.osc_allow.join(QStringLiteral(", ")));
    }
    return lines;
}

}  // namespace telvis::app
