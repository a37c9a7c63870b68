// A pseudo-terminal for tests: the program under test opens slave_path() as its serial device,
// the test reads what reached the far end from the master. The fixture keeps one slave
// descriptor open itself, as a real line would stay up between the program's openings.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace telvis::test {

class Pty {
public:
    Pty();  // fails the test (ADD_FAILURE) and leaves master() -1 when no pty can be had
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }

    // Reads until `count` bytes have arrived or `bound` has passed; returns what arrived.
    std::vector<uint8_t> Read(size_t count,
                              std::chrono::milliseconds bound = std::chrono::seconds(5));
    // Everything that arrives until the line has been quiet for `quiet`.
    std::vector<uint8_t> ReadUntilQuiet(
        std::chrono::milliseconds quiet = std::chrono::milliseconds(50));

    // The far end goes away: the slave side is hung up and writes to it fail with EIO.
    void CloseMaster();
    // Fills the line's queue as a far end that stopped reading leaves it: a write now finds
    // no room. The line is left raw (any output translation would change the room left).
    void Fill();
    // Drops the fixture's own slave descriptor.
    void ReleaseSlave();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

}  // namespace telvis::test
