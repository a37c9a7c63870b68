// A POSIX port's device: a local serial device, or a terminal server's port on the network.
#pragma once

#include "link/port_device.h"
#include "link/posix/serial_device.h"

namespace telvis {

using PortDevice = PortDeviceOf<SerialDevice>;

}  // namespace telvis
