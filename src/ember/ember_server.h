// The panel's Ember+ provider: a TCP listener for control systems, each connection a consumer
// that walks the panel's tree (panel_tree.h), reads and sets its parameters, invokes its
// functions and subscribes to changes. A set or an invocation is a request line of the one
// grammar, queued in the one operation queue from the event loop (never from inside the
// socket's signal), and answered when it has run: a set with the parameter's value then (its
// old one when refused or failed), an invocation with its result. Changes from anywhere reach
// the consumers watching them (a subscription, or a GetDirectory of the node) at once, then at
// most every kPushEveryMs, so that a hold's stream of levels is coalesced; nothing runs while
// nothing changes or nobody watches.
//
// Ember+ has no authentication: consumers are taken only from the accepted peers (loopback
// alone when none are given), at most kMaxConnections at once. A connection that sends what
// cannot be read (not S101, a frame or message past its bound, BER nested too deep, a message
// that is no Glow) is closed alone; one that does not read what it is sent is never waited
// for, and is closed once kMaxBacklog bytes wait for it.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ember/glow.h"
#include "ember/panel_tree.h"
#include "ember/s101.h"

class QTcpSocket;

namespace telvis::ui {
class OperationQueue;
}

namespace telvis::ember {

class EmberServer : public QObject {
public:
    using Subnet = QPair<QHostAddress, int>;
    using Say = std::function<void(const std::string& line)>;

    static constexpr int kMaxConnections = 8;
    static constexpr size_t kMaxFrame = 4096;      // bytes of one S101 frame, unescaped
    static constexpr size_t kMaxMessage = 65536;   // bytes of one message, its packets joined
    static constexpr int kMaxDepth = 32;           // nesting of BER elements
    static constexpr qint64 kMaxBacklog = 262144;  // bytes waiting for one consumer
    static constexpr int kPushEveryMs = 50;        // changes are told at most this often
    static constexpr int kSayEveryMs = 1000;       // closes are told at most this often

    struct Counts {
        quint64 accepted = 0;
        quint64 foreign = 0;   // from a peer not accepted
        quint64 full = 0;      // past kMaxConnections
        quint64 garbage = 0;   // closed for what they sent
        quint64 slow = 0;      // closed for what they did not read
        quint64 requests = 0;  // sets and invocations queued
        quint64 pushes = 0;    // change messages sent
    };

    // `say` gets a line for the closes (at most one a second).
    EmberServer(ui::OperationQueue& queue, PanelTree tree, Say say, QObject* parent = nullptr);
    ~EmberServer() override;

    // Listens on `address`:`port` (0: any free port), taking consumers from `peers`, or from
    // loopback addresses alone when it is empty.
    bool Listen(const QHostAddress& address, quint16 port, std::vector<Subnet> peers,
                QString* error);
    quint16 Port() const { return server_.serverPort(); }
    const Counts& counts() const { return counts_; }
    int Consumers() const { return static_cast<int>(consumers_.size()); }
    bool Pushing() const { return push_.isActive(); }

private:
    struct Consumer {
        quint64 id = 0;
        QPointer<QTcpSocket> socket;
        Deframer deframer{kMaxFrame, kMaxMessage};
        std::set<Path> watched;  // nodes and parameters whose changes it is told
    };

    void Accept();
    bool Accepted(const QHostAddress& peer) const;
    void Read(quint64 id);
    void Handle(Consumer& c, const Request& r);
    void Queue(quint64 id, const Request& r, const TreeEntry& entry);
    void Send(Consumer& c, const Bytes& payload);
    void Close(Consumer& c, quint64& count, const std::string& why);
    void Tell(const std::string& line);
    // Root { [0] QualifiedParameter { path, value } }: a parameter's value as the panel has it.
    Bytes ValueMessage(const TreeEntry& entry) const;
    Value ValueOf(const TreeEntry& entry) const;
    bool Watches(const Consumer& c, const Path& path) const;
    void Changed();
    void Push();

    ui::OperationQueue& queue_;
    PanelTree tree_;
    Say say_;
    QTcpServer server_;
    std::vector<Subnet> peers_;
    std::map<quint64, std::unique_ptr<Consumer>> consumers_;
    quint64 next_id_ = 1;
    std::map<Path, Value> told_;  // each parameter's value as last told
    QTimer push_;
    std::chrono::steady_clock::time_point pushed_{};
    std::chrono::steady_clock::time_point said_{};
    Counts counts_;
};

}  // namespace telvis::ember
