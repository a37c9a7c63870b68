// The parser of network addresses, fed any text as a device might be typed, pasted or read
// from the ports file. Whatever the bytes, it either refuses them with std::invalid_argument or
// gives an address whose host has no blank, control character or NUL, whose IPv6 literal the
// system reads as one, whose port is 1..65535, and which, written out again, parses to itself.
#include <arpa/inet.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link/net_address.h"
#include "require.h"

namespace {

using namespace telvis;
using telvis::test::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        CheckDevice(text);
    } catch (const std::invalid_argument&) {
    }
    if (!IsNetAddress(text)) return 0;
    NetAddress address;
    try {
        address = ParseNetAddress(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    Require(!address.host.empty() && address.port >= 1);
    for (char c : address.host) Require(static_cast<unsigned char>(c) > 32 && c != 127);
    if (address.host.find(':') != std::string::npos) {
        in6_addr v6{};
        const std::string literal = address.host.substr(0, address.host.find('%'));
        Require(::inet_pton(AF_INET6, literal.c_str(), &v6) == 1);
    }
    Require(ParseNetAddress(address.ToString()) == address);
    return 0;
}
