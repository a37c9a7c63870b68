#include "osc/osc_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "osc/osc_message.h"
#include "protocol/request.h"
#include "run/operation_queue.h"

namespace telvis::osc {

namespace {

// An IPv4 sender as such, also when it comes on a socket bound to an IPv6 address.
QHostAddress Plain(const QHostAddress& from) {
    bool v4 = false;
    const quint32 address = from.toIPv4Address(&v4);
    return v4 ? QHostAddress(address) : from;
}

}  // namespace

OscServer::OscServer(ui::OperationQueue& queue, Say say, QObject* parent)
    : QObject(parent), queue_(queue), say_(std::move(say)) {}

OscServer::~OscServer() {
    Close();
}

void OscServer::Close() {
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool OscServer::Listen(const QHostAddress& address, quint16 port, std::vector<Subnet> senders,
                       QString* error) {
    Close();
    sockaddr_storage at{};
    socklen_t size = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
        v6->sin6_scope_id = address.scopeId().toUInt();
        size = sizeof *v6;
    }
    // No SO_REUSEADDR: another program cannot bind the same port and take the panel's datagrams.
    fd_ = ::socket(at.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    socklen_t bound_size = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &bound_size) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        Close();
        return false;
    }
    port_ = ntohs(at.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&at)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&at)->sin6_port);
    senders_ = std::move(senders);
    notifier_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &OscServer::Read);
    return true;
}

bool OscServer::Accepted(const QHostAddress& from) const {
    const QHostAddress plain = Plain(from);
    if (senders_.empty()) return plain.isLoopback();
    for (const Subnet& subnet : senders_) {
        if (plain.isInSubnet(subnet)) return true;
    }
    return false;
}

void OscServer::Read() {
    // A bounded number per pass: under a flood the notice comes again in the next pass of the
    // event loop, after the panel's own events.
    for (int i = 0; i < kMaxPerPass && fd_ >= 0; ++i) {
        // One byte more than the longest taken tells a longer one (MSG_TRUNC: its rest is
        // discarded, and its whole length returned).
        char bytes[kMaxPacket + 1];
        sockaddr_storage from{};
        socklen_t from_size = sizeof from;
        const ssize_t n = ::recvfrom(fd_, bytes, sizeof bytes, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) return;  // nothing more now (or an error the next datagram does not share)
        const QHostAddress sender(reinterpret_cast<const sockaddr*>(&from));
        // A longer one is cut to kMaxPacket + 1 bytes, which the parser refuses as too long.
        Take(QByteArray(bytes, static_cast<qsizetype>(std::min<ssize_t>(n, sizeof bytes))), sender);
    }
}

void OscServer::Take(const QByteArray& packet, const QHostAddress& from) {
    if (!Accepted(from)) {
        Drop(counts_.foreign, from, "a sender not accepted (--osc-allow)");
        return;
    }
    std::string why;
    const std::optional<Message> message =
        ParseMessage(std::span(reinterpret_cast<const std::uint8_t*>(packet.constData()),
                               static_cast<size_t>(packet.size())),
                     &why);
    const std::optional<std::string> line = message ? RequestLine(*message, &why) : std::nullopt;
    if (!line) {
        Drop(counts_.malformed, from, why);
        return;
    }
    // A hold ("hold ARROW MS") is a press that the queue releases once it has lasted its time.
    const std::optional<Action> action = ParseAction(*line, &why);
    if (!action) {
        Drop(counts_.refused, from, message->address + ": " + why);
        return;
    }
    if (queue_.Enqueue(Origin::Osc, *action, {}, next_client_++) == 0) {
        Drop(counts_.busy, from, "too many requests waiting");
        return;
    }
    ++counts_.taken;
}

void OscServer::Drop(quint64& count, const QHostAddress& from, const std::string& why) {
    ++count;
    const auto now = std::chrono::steady_clock::now();
    if (!say_ || now - said_ < std::chrono::milliseconds(kSayEveryMs)) return;
    said_ = now;
    say_("OSC: dropped a packet from " + Plain(from).toString().toStdString() + ": " + why +
         " (so far " + std::to_string(counts_.malformed) + " malformed, " +
         std::to_string(counts_.refused) + " refused, " + std::to_string(counts_.foreign) +
         " from senders not accepted, " + std::to_string(counts_.busy) + " while busy)");
}

}  // namespace telvis::osc
