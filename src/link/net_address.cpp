#include "link/net_address.h"

#include <cctype>
#include <stdexcept>

namespace telvis {

namespace {

constexpr std::string_view kExpected =
    "expected tcp://HOST:PORT or rfc2217://HOST:PORT, HOST a name, an IPv4 address or an IPv6 "
    "address in brackets, PORT from 1 to 65535";

bool HostNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool Ipv6Char(char c) {
    // Hex digits, colons, a dotted IPv4 tail, and a zone after '%' ("fe80::1%eth0").
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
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
        const std::string_view zone_free = host.substr(0, host.find('%'));
        if (zone_free.find(':') == std::string_view::npos) {
            throw fail("\"" + std::string(host) + "\" in brackets is not an IPv6 address");
        }
        for (char c : zone_free) {
            if (!Ipv6Char(c)) throw fail("\"" + std::string(host) + "\" is not an IPv6 address");
        }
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
        for (char c : host) {
            if (!HostNameChar(c)) {
                throw fail("\"" + std::string(host) + "\" is not a host name or address");
            }
        }
    }
    if (port.empty()) throw fail("no port number");
    for (char c : port) {
        if (c < '0' || c > '9') throw fail("port \"" + std::string(port) + "\" is not a number");
    }
    if (port.size() > 5) throw fail("port " + std::string(port) + " out of range");
    unsigned value = 0;
    for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value < 1 || value > 65535) throw fail("port " + std::string(port) + " out of range");
    address.host = std::string(host);
    address.port = static_cast<uint16_t>(value);
    return address;
}

void CheckDevice(std::string_view device) {
    if (device.empty()) throw std::invalid_argument("the device is empty");
    if (IsNetAddress(device)) ParseNetAddress(device);
}

}  // namespace telvis
