#include "link/trace.h"

#include <ctime>

#include "link/port_map.h"

namespace telvis {

namespace {

std::string Stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    const std::time_t seconds =
        static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since).count());
    const long millis = static_cast<long>(duration_cast<milliseconds>(since).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03ldZ", millis);
    return text;
}

}  // namespace

void Trace::Sent(const char* way, int port, uint8_t byte) {
    std::string meaning;
    if (std::optional<instrument::Command> command = decoder_.Feed(byte)) {
        meaning = command->text;
    } else {
        meaning =
            std::string(instrument::LevelName(*decoder_.AwaitedLevel())) + " prefix, value follows";
    }
    out_ << Stamp(clock_()) << ' ' << way << ' ' << PortName(port) << ' ' << int(byte) << ' '
         << meaning << std::endl;
}

void TracingPortControl::Output(uint8_t byte) {
    inner_.Output(byte);
    trace_.Sent("exchange", inner_.CommPort(), byte);
}

void TracingRawDevice::Open(int port) {
    inner_.Open(port);
    port_ = port;
}

void TracingRawDevice::Write(uint8_t byte) {
    inner_.Write(byte);
    trace_.Sent("raw", port_, byte);
}

}  // namespace telvis
