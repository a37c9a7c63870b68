// The Telnet negotiation of a terminal server's port, fed whatever a server might send. The
// first byte of an input is the size of the pieces the rest arrives in (0: all at once).
// Whatever the bytes, the client answers only refusals (IAC WONT x, IAC DONT x), each at most
// once, never refuses the two options it offered, keeps at most 80 characters of what the
// server said, and so answers a connection in at most kMostReplies bytes.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "link/telnet.h"
#include "require.h"

namespace {

using namespace telvis;
using telvis::test::Require;
using namespace telvis::telnet;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    TelnetClient client;
    std::vector<uint8_t> replies;
    for (size_t at = 1; at < size; at += piece) {
        client.Receive(data + at, std::min(piece, size - at), replies);
    }
    Require(replies.size() <= TelnetClient::kMostReplies);
    Require(replies.size() % 3 == 0);
    std::set<std::pair<uint8_t, uint8_t>> answered;
    for (size_t i = 0; i < replies.size(); i += 3) {
        Require(replies[i] == kIac);
        Require(replies[i + 1] == kWont || replies[i + 1] == kDont);
        if (replies[i + 1] == kWont)
            Require(replies[i + 2] != kComPort && replies[i + 2] != kBinary);
        if (replies[i + 1] == kDont) Require(replies[i + 2] != kBinary);
        Require(answered.insert({replies[i + 1], replies[i + 2]}).second);
    }
    Require(client.said().size() <= 80);
    return 0;
}
