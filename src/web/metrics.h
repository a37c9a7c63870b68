// What the panel tells a facility's monitoring at GET /metrics, in Prometheus' text format
// (version 0.0.4): each device's line (up or down, its bytes, its failures by reason), the
// operations by where they came from, the queue, the viewers and the run itself. Everything is
// read from counts the panel and the queue keep anyway; nothing here is on the line's path.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace telvis::ui {
class OperationQueue;
}

namespace telvis::web {

// The Content-Type of the exposition.
inline constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// `text` as a label's value between double quotes: backslash, double quote and line feed
// escaped, as the format asks, and always UTF-8 (each byte of a device path that is not
// replaced with U+FFFD), so that one odd path cannot make the whole exposition unreadable.
std::string LabelValue(std::string_view text);

class Metrics : public QObject {
public:
    struct About {
        std::string version;
        // Whether the run has windows. Without, there is no operation of the window's or the
        // keyboard's to count: those origins are not listed (the program's own start-up, run
        // in the window's turn, is not the operator's).
        bool windows = true;
    };

    // `viewers`: the pages open now.
    Metrics(ui::OperationQueue& queue, std::function<int()> viewers, About about,
            QObject* parent = nullptr);

    // The exposition as of now.
    QByteArray Exposition();

private:
    // Notes when the bytes of each line last moved: at the end of each operation, and at each
    // scrape for a hold still running.
    void Stamp();

    struct Seen {
        uint64_t bytes = 0;
        double succeeded_at = 0;  // seconds since 1970; 0: never
    };
    ui::OperationQueue& queue_;
    std::function<int()> viewers_;
    About about_;
    double started_;
    std::map<std::string, Seen> seen_;  // by device
};

}  // namespace telvis::web
