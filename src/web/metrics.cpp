/*
 * Writes the Prometheus text exposition from counts the panel and the operation queue already
 * keep. Family writes each metric's HELP and TYPE lines, Sample writes one value line with its
 * labels, and every label value passes through LabelValue, which keeps valid UTF-8, swaps each
 * invalid byte for U+FFFD and escapes backslash, quote and line feed. Metrics stamps when each
 * device's bytes last moved, at the end of every queued operation and again at each scrape, and
 * Exposition reads those stamps with the queue's view and line counts.
 */
#include "web/metrics.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "panel/action.h"
#include "run/operation_queue.h"

namespace telvis::web {

namespace {

// Wall-clock seconds since 1970 with a fractional part, the unit every timestamp here uses.
double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Three decimals, so 1700000000.12345 is written as "1700000000.123".
std::string Seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

// One family's help and type lines.
void Family(std::string& out, const char* name, const char* type, const char* help) {
    // Called once per family, before its samples, so a family with no samples still lists its HELP
    // and TYPE.
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

using Labels = std::initializer_list<std::pair<const char*, std::string_view>>;

// Labels keep the given order and the braces are left out when there are none: "telvis_viewers",
// no labels, "2" gives "telvis_viewers 2"; with device "/dev/ttyS0" and "42" it gives
// telvis_line_bytes_total{device="/dev/ttyS0"} 42.
void Sample(std::string& out, const char* name, Labels labels, const std::string& value) {
    out += name;
    if (labels.size() > 0) {
        out += '{';
        bool first = true;
        for (const auto& [label, text] : labels) {
            if (!first) out += ',';
            first = false;
            out.append(label).append("=\"").append(LabelValue(text)).append("\"");
        }
        out += '}';
    }
    out.append(" ").append(value).append("\n");
}

using Source = ui::OperationQueue::Source;
// One entry per source, as many as the queue declares; this order is the order of the operations
// samples.
constexpr std::array<std::pair<Source, const char*>, ui::OperationQueue::kSources> kSources = {{
    {Source::Window, "window"},
    {Source::Keyboard, "keyboard"},
    {Source::Page, "page"},
    {Source::Api, "api"},
    {Source::Osc, "osc"},
    {Source::Script, "script"},
    {Source::Ember, "ember"},
}};

}  // namespace

namespace {

// How many bytes the UTF-8 sequence at the start of `text` takes, or 0 when it is not one
// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, a code point
// past U+10FFFF).
size_t Utf8Length(std::string_view text) {
    // Read as unsigned so the comparisons with 0x80 and above work; the caller never passes empty
    // text.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // 0x80 to 0xC1 (continuations, and leads that could only start overlong two-byte forms) and
    // 0xF5 upward fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 9F BF would encode U+07FF, which fits in two bytes, so E0 needs a second byte of at
        // least A0.
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 90 80 80 would be U+110000, so F4 allows a second byte of at most 8F.
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size check comes first, so no byte past the end is read; later bytes must each be
    // continuations, 80 to BF.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

// For the bytes a, ", b it returns a\"b; a lone 0xFF becomes U+FFFD, and a valid multibyte
// sequence is copied unchanged.
std::string LabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t length = Utf8Length(text);
        const char c = text[0];
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD, the replacement character, for each stray byte
        } else if (length > 1) {
            out.append(text.substr(0, length));
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
        // An invalid byte advances by one, so the loop always moves forward and ends.
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

Metrics::Metrics(ui::OperationQueue& queue, std::function<int()> viewers, About about,
                 QObject* parent)
    : QObject(parent),
      queue_(queue),
      viewers_(std::move(viewers)),
      about_(std::move(about)),
      started_(Now()) {
    // Stamps after each operation finishes, while a send's outcome is still fresh.
    connect(&queue_, &ui::OperationQueue::finished, this, [this] { Stamp(); });
}

// A device's entry is created at first sight with zero bytes, so a line that never moved a byte is
// never stamped. When its bytes went from 100 to 150 while its state is down with failed_at
// 1000.5, the stamp is 1000.5, the latest time those bytes could have left.
void Metrics::Stamp() {
    const double now = Now();
    for (const auto& [device, count] : queue_.panel().LineCounts()) {
        Seen& seen = seen_[device];
        if (count.bytes == seen.bytes) continue;
        seen.bytes = count.bytes;
        // Bytes that left before the line's last failure left no later than it did.
        seen.succeeded_at = count.state == LineCount::State::Up ? now : count.failed_at;
    }
}

QByteArray Metrics::Exposition() {
    // Stamped first, so bytes sent by a hold still running are seen at this scrape.
    Stamp();
    const auto& lines = queue_.panel().LineCounts();
    const PanelView& view = queue_.View();
    std::string out;

    Family(out, "telvis_info", "gauge", "The instrument this panel drives, by its name (--name).");
    Sample(out, "telvis_info", {{"name", view.name}}, "1");
    Family(out, "telvis_build_info", "gauge", "The program's version.");
    Sample(out, "telvis_build_info", {{"version", about_.version}}, "1");
    Family(out, "telvis_start_time_seconds", "gauge", "When this run started, since 1970.");
    Sample(out, "telvis_start_time_seconds", {}, Seconds(started_));

    // The current port's line: its state after the last send on its device.
    const std::string port = "COM" + std::to_string(view.state.PORT_NUMBER);
    const std::string& device = view.device;
    const auto current = lines.find(device);
    const LineCount* now = current == lines.end() ? nullptr : &current->second;
    const auto seen = seen_.find(device);
    Family(out, "telvis_line_up", "gauge",
           "1 when the last send on the current port's device put its bytes on the line, 0 "
           "when it failed; absent before the first.");
    // A device not in the counts, or in state Unknown, gets no sample, though its HELP and TYPE
    // lines stay.
    if (now && now->state != LineCount::State::Unknown) {
        Sample(out, "telvis_line_up", {{"port", port}, {"device", device}},
               now->state == LineCount::State::Up ? "1" : "0");
    }
    Family(out, "telvis_line_last_success_timestamp_seconds", "gauge",
           "When bytes last left for the current port's device, since 1970.");
    // A succeeded_at of 0 means never, and no sample is written.
    if (seen != seen_.end() && seen->second.succeeded_at > 0) {
        Sample(out, "telvis_line_last_success_timestamp_seconds",
               {{"port", port}, {"device", device}}, Seconds(seen->second.succeeded_at));
    }
    Family(out, "telvis_line_last_failure_timestamp_seconds", "gauge",
           "When a send to the current port's device last failed, since 1970.");
    if (now && now->failed_at > 0) {
        Sample(out, "telvis_line_last_failure_timestamp_seconds",
               {{"port", port}, {"device", device}}, Seconds(now->failed_at));
    }

    Family(out, "telvis_line_bytes_total", "counter", "Bytes that left for each device's line.");
    for (const auto& [name, count] : lines) {
        // Devices that have neither moved a byte nor failed are left out.
        if (count.bytes > 0 || count.failed > 0) {
            Sample(out, "telvis_line_bytes_total", {{"device", name}}, std::to_string(count.bytes));
        }
    }
    Family(out, "telvis_line_failures_total", "counter",
           "Failed sends to each device's line, by the reason their report names.");
    for (const auto& [name, count] : lines) {
        // One sample per failure reason the device's report names.
        for (const auto& [reason, n] : count.reasons) {
            Sample(out, "telvis_line_failures_total", {{"device", name}, {"reason", reason}},
                   std::to_string(n));
        }
    }

    Family(out, "telvis_operations_total", "counter",
           "Operations run on the panel, by where they came from.");
    for (const auto& [source, name] : kSources) {
        // A run without windows lists neither the window's nor the keyboard's origin.
        if (!about_.windows && (source == Source::Window || source == Source::Keyboard)) continue;
        Sample(out, "telvis_operations_total", {{"origin", name}},
               std::to_string(queue_.Ran(source)));
    }
    Family(out, "telvis_queue_waiting", "gauge", "Operations waiting their turn.");
    Sample(out, "telvis_queue_waiting", {}, std::to_string(queue_.Waiting()));
    Family(out, "telvis_viewers", "gauge", "Pages open on the panel.");
    // With no viewers callback the gauge reads 0.
    Sample(out, "telvis_viewers", {}, std::to_string(viewers_ ? viewers_() : 0));
    return QByteArray::fromStdString(out);
}

}  // namespace telvis::web
