// Drives Windows' serial port layer on one port for tests/win32/serial_line_test.py, which
// plays the far end of the line on a pseudo-terminal behind the port. One line of results on
// stdout per step:
//     serial_probe exchange PORT N     N bytes (0, 1, 2, ...) in one exchange of the port control
//     serial_probe hold PORT MS        a held arrow's stream of 0x55 for MS ms on the raw path;
//                                      "released W Q": W bytes written, Q still in the driver
//     serial_probe open PORT           opens and closes, or says why it could not
//     serial_probe stuck PORT          writes until the line takes no more
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/port_map.h"
#include "link/serial_devices.h"
#include "link/win32/serial_port.h"

using namespace telvis;
using Clock = std::chrono::steady_clock;

namespace {

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// "error KIND|message|detail" with the detail's lines joined by '|'.
void SayError(int port, const LinkError& e) {
    std::string detail = LinkFailureDetail(port, e);
    for (char& c : detail)
        if (c == '\n') c = '|';
    Say("error " + std::to_string(static_cast<int>(e.kind())) + "|" + e.what() + "|" + detail);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string step = argv[1];
    PortMap map;
    map.SetDevice(1, argv[2]);
    try {
        if (step == "exchange") {
            const int n = argc > 3 ? std::atoi(argv[3]) : 1;
            Win32PortControl port(map);
            port.SetCommPort(1);
            port.SetSettings("9600,N,8,1");
            port.SetPortOpen(true);
            for (int i = 0; i < n; ++i) port.Output(static_cast<uint8_t>(i));
            port.SetPortOpen(false);
            Say("sent " + std::to_string(n) + (port.Discarded() ? " discarded" : ""));
        } else if (step == "hold") {
            const auto length = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 1000);
            Win32SerialDevice device;
            device.Open("COM1", map.Device(1), Win32SerialDevice::Pacing::Streamed);
            long written = 0;
            const auto start = Clock::now();
            // As the panel's hold: the turn, then the byte, until the arrow is let go.
            for (;;) {
                device.WaitTurn();
                if (Clock::now() - start >= length) break;
                device.Write(0x55);
                ++written;
            }
            Say("released " + std::to_string(written) + " " + std::to_string(device.Queued()));
            device.Close();
        } else if (step == "open") {
            Win32PortControl port(map);
            port.SetPortOpen(true);
            port.SetPortOpen(false);
            Say("opened");
        } else if (step == "stuck") {
            Win32PortControl port(map);
            port.SetPortOpen(true);
            long n = 0;
            try {
                for (;; ++n) port.Output(0x55);
            } catch (const LinkError& e) {
                port.SetPortOpen(false);
                Say("stopped after " + std::to_string(n) + (port.Discarded() ? " discarded" : ""));
                SayError(1, e);
            }
        } else {
            return 2;
        }
    } catch (const LinkError& e) {
        SayError(1, e);
    }
    return 0;
}
