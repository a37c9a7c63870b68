/*
 * Parses the network form of a device, a scheme, "://", a host and a decimal port, into a
 * NetAddress, and formats one back. IsNetAddress only looks for a scheme-like prefix, so whatever
 * it accepts must then pass ParseNetAddress, and CheckDevice ties the two together. Every refusal
 * is a std::invalid_argument that quotes the text and adds kExpected.
 */
#include "link/net_address.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cctype>
#include <stdexcept>

namespace telvis {

namespace {

constexpr std::string_view kExpected =
    "expected tcp://HOST:PORT or rfc2217://HOST:PORT, HOST a name, an IPv4 address or an IPv6 "
    "address in brackets, PORT from 1 to 65535";

bool Alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A host name by the usual rules: dot-separated labels of 1 to 63 letters, digits and hyphens
// (and the underscore the resolver also takes), each starting and ending with a letter or
// digit, 253 characters at most, one closing dot allowed. A name whose last label is all
// digits must be an IPv4 address.
bool GoodHostName(std::string_view host) {
    // One trailing dot, the fully qualified form, is dropped before the checks, so "host." and
    // "host" pass alike.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    std::string_view last;
    // Walks the labels left to right; on the last one find gives npos, substr takes the rest, and
    // the loop ends there.
    for (std::string_view rest = host;;) {
        const auto dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || !Alnum(label.front()) || !Alnum(label.back())) {
            return false;
        }
        for (char c : label) {
            if (!Alnum(c) && c != '-' && c != '_') return false;
        }
        last = label;
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    bool numeric = true;
    for (char c : last) numeric = numeric && c >= '0' && c <= '9';
    in_addr v4{};
    return !numeric || ::inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1;
}

// An IPv6 address as the system reads one, with an optional zone after '%': an interface name
// or number, of letters, digits and . _ - only.
bool GoodIpv6(std::string_view host) {
    const auto percent = host.find('%');
    if (percent != std::string_view::npos) {
        const std::string_view zone = host.substr(percent + 1);
        if (zone.empty() || zone.size() > 15) return false;
        for (char c : zone) {
            if (!Alnum(c) && c != '.' && c != '_' && c != '-') return false;
        }
    }
    const std::string address(host.substr(0, percent));
    for (char c : address) {  // and no NUL to end the text early
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string NetAddress::ToString() const {
    std::string out = protocol == Protocol::Tcp ? "tcp://" : "rfc2217://";
    if (host.find(':') != std::string::npos) {
        out += "[" + host + "]";
    } else {
        out += host;
    }
    return out + ":" + std::to_string(port);
}

bool IsNetAddress(std::string_view device) {
    const auto sep = device.find("://");
    // A leading "://" has no scheme. Any scheme of letters, digits, '+', '-' and '.' counts as an
    // address, even one such as "udp" that ParseNetAddress then refuses.
    if (sep == std::string_view::npos || sep == 0) return false;
    for (char c : device.substr(0, sep)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

NetAddress ParseNetAddress(std::string_view text) {
    const auto fail = [&](std::string_view why) {
        return std::invalid_argument("\"" + std::string(text) + "\": " + std::string(why) + "; " +
                                     std::string(kExpected));
    };
    NetAddress address;
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) throw fail("no \"://\"");
    // The scheme is matched in any case, but a refusal quotes it as typed.
    const std::string scheme = Lower(text.substr(0, sep));
    if (scheme == "tcp") {
        address.protocol = NetAddress::Protocol::Tcp;
    } else if (scheme == "rfc2217") {
        address.protocol = NetAddress::Protocol::Rfc2217;
    } else {
        throw fail("unknown kind \"" + std::string(text.substr(0, sep)) + "\"");
    }
    std::string_view rest = text.substr(sep + 3);
    if (rest.empty()) throw fail("no host");

    std::string_view host, port;
    if (rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) throw fail("no ']' after the IPv6 address");
        host = rest.substr(1, close - 1);
        if (host.empty()) throw fail("empty IPv6 address");
        if (host.substr(0, host.find('%')).find(':') == std::string_view::npos) {
            throw fail("\"" + std::string(host) + "\" in brackets is not an IPv6 address");
        }
        if (!GoodIpv6(host)) throw fail("\"" + std::string(host) + "\" is not an IPv6 address");
        rest = rest.substr(close + 1);
        if (rest.empty() || rest.front() != ':') throw fail("no \":PORT\" after the host");
        port = rest.substr(1);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) throw fail("no \":PORT\" after the host");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty()) throw fail("no host");
        if (host.find(':') != std::string_view::npos) {
            throw fail("an IPv6 address must be written in brackets");
        }
        if (!GoodHostName(host)) {
            throw fail("\"" + std::string(host) + "\" is not a host name or address");
        }
    }
    if (port.empty()) throw fail("no port number");
    for (char c : port) {
        if (c < '0' || c > '9') throw fail("port \"" + std::string(port) + "\" is not a number");
    }
    // Capping at five digits keeps the sum at or below 99999, far from unsigned overflow.
    if (port.size() > 5) throw fail("port " + std::string(port) + " out of range");
    unsigned value = 0;
    for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    // Port 0 and 65536..99999 are refused here, so the cast to uint16_t below never truncates.
    if (value < 1 || value > 65535) throw fail("port " + std::string(port) + " out of range");
    address.host = std::string(host);
    address.port = static_cast<uint16_t>(value);
    return address;
}

void CheckDevice(std::string_view device) {
    if (device.empty()) throw std::invalid_argument("the device is empty");
    // A non-empty path is accepted as it stands; for an address the parsed result is discarded,
    // and the call serves only to throw.
    if (IsNetAddress(device)) ParseNetAddress(device);
}

}  // namespace telvis
