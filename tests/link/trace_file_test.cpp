// The trace file never holds back the line: whatever it is (a named pipe nobody reads, a pipe
// whose reader has quit or stopped reading, a full disk), opening and writing it return at once,
// what it cannot take is counted, and the trouble is said once.
#include "link/posix/trace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/fakes.h"

namespace telvis {
namespace {

namespace fs = std::filesystem;

// The far end of a named pipe: open for reading (never read) or gone, and full or not.
class Fifo {
public:
    explicit Fifo(const fs::path& path) : path_(path) { ::mkfifo(path.c_str(), 0600); }
    ~Fifo() {
        if (reader_ >= 0) ::close(reader_);
        if (writer_ >= 0) ::close(writer_);
    }
    void OpenReader() { reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    void CloseReader() {
        ::close(reader_);
        reader_ = -1;
    }
    // Fills the pipe as a reader that stopped reading leaves it.
    void Fill() {
        writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string block(4096, 'f');
        while (::write(writer_, block.data(), block.size()) > 0) {
        }
        while (::write(writer_, "f", 1) > 0) {
        }
    }

private:
    fs::path path_;
    int reader_ = -1;
    int writer_ = -1;
};

TEST(TraceFile, ANamedPipeThatNobodyReadsIsRefusedAtOnce) {
    test::TempDir dir;
    Fifo fifo(dir.path() / "trace");
    try {
        TraceFile file((dir.path() / "trace").string(), {});
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open the trace file " +
                                             (dir.path() / "trace").string() +
                                             ": it is a named pipe that no program reads");
    }
}

TEST(TraceFile, WhatTheFileCannotTakeIsCountedAndSaidOnce) {
    // A reader that quits makes a write fail with EPIPE, as the program has it (not a signal).
    std::signal(SIGPIPE, SIG_IGN);
    const std::string line = "2026-12-13T21:40:01.123Z exchange COM1 91 sync EXT\n";
    struct Case {
        const char* name;
        std::function<void(Fifo&)> far_end;  // after the opening
        size_t taken;                        // lines the file takes
        std::vector<std::string> said;       // the reports, the count at the end included
    };
    const size_t lines = 5;
    const std::string all = std::to_string(lines * line.size());
    const std::vector<Case> cases = {
        {"a reader that reads", [](Fifo&) {}, lines, {}},
        {"a reader that stopped reading",
         [](Fifo& f) { f.Fill(); },
         0,
         {"the trace file @ takes no more for now; lines it cannot take are left out and "
          "counted",
          all + " bytes of the trace were left out of @"}},
        {"a reader that quit",
         [](Fifo& f) { f.CloseReader(); },
         0,
         {"cannot write the trace file @: Broken pipe; the trace ends here",
          all + " bytes of the trace were left out of @"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path path = dir.path() / "trace";
        Fifo fifo(path);
        fifo.OpenReader();
        std::vector<std::string> said;
        {
            TraceFile file(path.string(), [&](const std::string& text) { said.push_back(text); });
            c.far_end(fifo);
            for (size_t i = 0; i < lines; ++i) file.Write(line);
            EXPECT_EQ(file.left_out(), (lines - c.taken) * line.size());
        }
        std::vector<std::string> expected;
        for (std::string text : c.said) {
            text.replace(text.find('@'), 1, path.string());
            expected.push_back(text);
        }
        EXPECT_EQ(said, expected);
    }
}

TEST(TraceFile, AFullDiskIsSaidOnceAndTheTraceEnds) {
    std::vector<std::string> said;
    {
        TraceFile file("/dev/full", [&](const std::string& text) { said.push_back(text); });
        file.Write("one\n");
        file.Write("two\n");
    }
    EXPECT_EQ(said, (std::vector<std::string>{
                        "cannot write the trace file /dev/full: No space left on device; the "
                        "trace ends here",
                        "8 bytes of the trace were left out of /dev/full"}));
}

TEST(TraceFile, ARegularFileGetsEveryLineAppended) {
    test::TempDir dir;
    const fs::path path = dir.path() / "trace.txt";
    std::ofstream(path) << "earlier run\n";
    {
        TraceFile file(path.string(), {});
        file.Write("a\n");
        file.Write("b\n");
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "earlier run\na\nb\n");
}

}  // namespace
}  // namespace telvis
