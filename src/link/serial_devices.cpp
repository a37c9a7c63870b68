/*
 * Builds a port's failure report one item per line: port, device if named, the system's reason,
 * then any remedy.
 */
#include "link/serial_devices.h"

#include "link/port_map.h"

namespace telvis {

std::string LinkFailureDetail(int port, const LinkError& error, const SystemRoots& roots) {
    std::string text = "Port: " + PortName(port);
    if (!error.device().empty()) text += "\nDevice: " + error.device();
    text += "\nReason: " + SystemReason(error);
    // A remedy the error already carries takes precedence over one worked out from this system's
    // devices.
    const std::string remedy = error.remedy().empty() ? LinkRemedy(error, roots) : error.remedy();
    if (!remedy.empty()) text += "\n" + remedy;
    return text;
}

}  // namespace telvis
