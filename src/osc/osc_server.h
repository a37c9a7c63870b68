// The panel's OSC receiver: UDP datagrams from button panels and show-control systems, each one
// message that becomes a request line of the grammar telvis-ctl uses, acted on through the one
// operation queue, behind the operator. OSC has no authentication and no answer: a datagram
// from a sender not accepted, a malformed one or a request the grammar refuses is dropped and
// counted, and nothing is ever sent back (an answer to a forged source would let a stranger
// aim the panel at a third party). Nothing here waits: a flood is read a bounded number of
// datagrams per event pass, and past a bound of requests waiting in the queue the rest are
// dropped.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace telvis::ui {
class OperationQueue;
}

namespace telvis::osc {

class OscServer : public QObject {
public:
    using Subnet = QPair<QHostAddress, int>;
    using Say = std::function<void(const std::string& line)>;

    struct Counts {
        quint64 taken = 0;      // requests queued
        quint64 malformed = 0;  // not a message of ours: bad padding, types, address, length
        quint64 refused = 0;    // refused by the request grammar (a wrong name or value)
        quint64 foreign = 0;    // from a sender not accepted
        quint64 busy = 0;       // too many requests waiting in the queue
    };

    // `say` gets a line for the drops (at most one a second, with the counts so far).
    OscServer(ui::OperationQueue& queue, Say say, QObject* parent = nullptr);
    ~OscServer() override;

    // Binds `address`:`port` (0: any free port). Datagrams are taken from the senders in
    // `senders`, or from loopback addresses alone when it is empty.
    bool Listen(const QHostAddress& address, quint16 port, std::vector<Subnet> senders,
                QString* error);
    quint16 Port() const { return port_; }
    const Counts& counts() const { return counts_; }

    static constexpr int kMaxPerPass = 64;    // datagrams read before the panel runs again
    static constexpr int kSayEveryMs = 1000;  // the drops are told at most this often

private:
    void Read();
    void Close();
    void Take(const QByteArray& packet, const QHostAddress& from);
    bool Accepted(const QHostAddress& from) const;
    void Drop(quint64& count, const QHostAddress& from, const std::string& why);

    ui::OperationQueue& queue_;
    Say say_;
    // A socket of our own rather than a QUdpSocket, whose read notice stays off for good when it
    // fires with nothing to read: this one is told again for as long as datagrams wait.
    int fd_ = -1;
    quint16 port_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<Subnet> senders_;
    Counts counts_;
    // Each request is a requester of its own, so that a hold's release ends that hold alone.
    quint64 next_client_ = 1;
    std::chrono::steady_clock::time_point said_{};
};

}  // namespace telvis::osc
