#include "osc/osc_server.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <span>

#include "osc/osc_message.h"
#include "protocol/request.h"
#include "ui/operation_queue.h"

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
    : QObject(parent), queue_(queue), say_(std::move(say)), socket_(new QUdpSocket(this)) {
    connect(socket_, &QUdpSocket::readyRead, this, &OscServer::Read);
}

OscServer::~OscServer() {
    socket_->close();
}

bool OscServer::Listen(const QHostAddress& address, quint16 port, std::vector<Subnet> senders,
                       QString* error) {
    // Not shared: another program cannot bind the same port and take the panel's datagrams.
    if (!socket_->bind(address, port, QAbstractSocket::DontShareAddress)) {
        if (error) *error = socket_->errorString();
        return false;
    }
    senders_ = std::move(senders);
    return true;
}

quint16 OscServer::Port() const {
    return socket_->localPort();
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
    read_again_ = false;
    for (int i = 0; i < kMaxPerPass && socket_->hasPendingDatagrams(); ++i) {
        // One byte more than the longest taken tells a longer one, whose rest is discarded.
        const QNetworkDatagram datagram =
            socket_->receiveDatagram(static_cast<qint64>(kMaxPacket) + 1);
        Take(datagram.data(), datagram.senderAddress());
    }
    // A flood is read on from the event loop, after the panel's own events.
    if (socket_->hasPendingDatagrams() && !read_again_) {
        read_again_ = true;
        QTimer::singleShot(0, this, &OscServer::Read);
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
    const bool hold = message->address == std::string(kAddressPrefix) + "hold";
    std::optional<Hold> held;
    std::optional<Action> action;
    if (hold) {
        held = ParseHold(*line, &why);
    } else {
        action = ParseAction(*line, &why);
    }
    if (!held && !action) {
        Drop(counts_.refused, from, message->address + ": " + why);
        return;
    }
    if (waiting_ >= kMaxWaiting) {
        Drop(counts_.busy, from, "too many requests waiting");
        return;
    }
    ++counts_.taken;
    ++waiting_;
    const quint64 client = next_client_++;
    if (action) {
        queue_.Enqueue(
            Origin::Script, *action, [this](const Outcome&) { Done(); }, client);
        return;
    }
    // A held arrow, as a mouse holds it: the press, then its release once the hold has lasted
    // its time. The time runs from the hold's start, not from its arrival: a mark queued just
    // before the press starts the clock as the press begins; when the mark is dropped instead
    // (the panel closed, or it waited too long on the operator) the press is released at once.
    const int ms = held->ms;
    queue_.EnqueueCall(
        Origin::Script, [](Panel&) {},
        [this, client, ms](const Outcome& outcome) {
            if (!outcome.ok) {
                queue_.Release(Origin::Script, client);
                return;
            }
            QTimer::singleShot(ms, this,
                               [this, client] { queue_.Release(Origin::Script, client); });
        });
    queue_.Enqueue(
        Origin::Script, Action::Pressed(held->arrow), [this](const Outcome&) { Done(); }, client);
}

void OscServer::Done() {
    --waiting_;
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
