// The file the trace goes to, which may be anything the user names: a regular file, a terminal,
// a pipe or a named pipe read by another program. The trace must never hold back the line, so
// the file is opened and written without waiting: a named pipe that nobody reads is refused at
// once, and a line the file cannot take now (a reader that has fallen behind) is left out and
// counted. Trouble is reported on stderr, once of each kind, and the count at the end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace telvis {

class TraceFile {
public:
    using Report = std::function<void(const std::string&)>;

    // Opens `path` (bytes as given) for appending. Throws std::runtime_error with a message
    // naming the file and the reason. `report` gets each line meant for stderr.
    TraceFile(const std::string& path, Report report);
    // Reports how much was left out, if anything.
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Writes one line, whole or not at all where the file allows (a pipe takes a short line
    // whole or not at all). Never waits, never throws.
    void Write(std::string_view line) noexcept;

    size_t left_out() const { return left_out_; }

private:
    void Say(const std::string& text) noexcept;

    std::string path_;
    Report report_;
    int fd_ = -1;
    size_t left_out_ = 0;     // bytes the file did not take
    bool said_full_ = false;  // "takes no more for now" reported
    bool broken_ = false;     // a write failed: reported, and the trace ends there
};

}  // namespace telvis
