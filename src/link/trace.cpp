/*
 * Formats one trace line per byte sent and wraps the port control and the raw device so that each
 * byte is traced. Stamp renders the time as UTC with milliseconds. Sent feeds the byte to the
 * decoder, then builds the line from the stamp, the way, the port, the byte and either the decoded
 * command or the level still awaiting its value. Each wrapper forwards the call to its inner
 * device first and traces afterwards, so a byte whose write throws is never traced.
 */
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
    // Milliseconds within the second: 1500 ms since the epoch gives 1 second and 500 here, printed
    // as ".500Z".
    const long millis = static_cast<long>(duration_cast<milliseconds>(since).count() % 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    // The format always fills 19 characters, so the 40-character buffer leaves room for the
    // ".mmmZ" tail written after it.
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03ldZ", millis);
    return text;
}

}  // namespace

Trace::Trace(std::ostream& out, Clock clock)
    : Trace([&out](std::string_view line) { out << line << std::flush; }, std::move(clock)) {}

void Trace::Sent(const char* way, int port, uint8_t byte) noexcept {
    try {
        // The byte is fed before the line is built, so the decoder stays in step with every byte
        // even when the line itself is lost.
        const std::optional<instrument::Command> command = decoder_.Feed(byte);
        std::string line =
            Stamp(clock_()) + ' ' + way + ' ' + PortName(port) + ' ' + std::to_string(byte) + ' ';
        if (command) {
            line += command->text;
        } else {
            // No command yet means the byte was a level prefix and the decoder is waiting for its
            // value byte.
            line += instrument::LevelName(*decoder_.AwaitedLevel());
            line += " prefix, value follows";
        }
        line += '\n';
        write_(line);
    } catch (...) {
        // Out of memory, or a stream that throws: the line is lost, the line to the instrument
        // is not held back.
    }
}

void TracingPortControl::Output(uint8_t byte) {
    inner_.Output(byte);
    trace_.Sent("exchange", inner_.CommPort(), byte);
}

void TracingRawDevice::Open(int port) {
    inner_.Open(port);
    // The port is kept only once the inner Open has succeeded, and is used to name the port in
    // later lines.
    port_ = port;
}

void TracingRawDevice::Write(uint8_t byte) {
    inner_.Write(byte);
    trace_.Sent("raw", port_, byte);
}

}  // namespace telvis
