/*
 * Serves the panel tree to Ember+ consumers over TCP. Accept filters each new socket by peer and
 * by count and files it as a Consumer under a growing id. Read passes the socket's bytes through
 * that consumer's deframer, parses each message into requests and hands them to Handle. Handle
 * answers directory walks at once and sends sets and invocations through Queue into the operation
 * queue, whose outcome comes back later as a message through Send. The queue's changed signal
 * drives Changed and Push, which compare each readable parameter with told_ and send the
 * differences to the consumers watching them; callbacks hold ids rather than Consumer references
 * because Close can erase a consumer mid-request.
 */
#include "ember/ember_server.h"

#include <QTcpSocket>
#include <utility>

#include "protocol/request.h"
#include "run/operation_queue.h"

namespace telvis::ember {

namespace {

// An IPv4 peer as such, also when it comes on a socket bound to an IPv6 address.
QHostAddress Plain(const QHostAddress& from) {
    bool v4 = false;
    const quint32 address = from.toIPv4Address(&v4);
    return v4 ? QHostAddress(address) : from;
}

// Wraps whatever `elements` writes in Root { RootElementCollection }, so callers write only the
// [0] entries; each Begin in the callback must meet its End before EndRoot closes the two outer
// ones.
Bytes Root(const std::function<void(Writer&)>& elements) {
    Writer w;
    BeginRoot(w);
    elements(w);
    EndRoot(w);
    return w.Take();
}

}  // namespace

EmberServer::EmberServer(ui::OperationQueue& queue, PanelTree tree, Say say, QObject* parent)
    : QObject(parent), queue_(queue), tree_(std::move(tree)), say_(std::move(say)) {
    // Single-shot: Changed starts it only for the wait left until kPushEveryMs has passed since
    // the last push, and Push runs once when it fires.
    push_.setSingleShot(true);
    push_.setTimerType(Qt::PreciseTimer);
    connect(&push_, &QTimer::timeout, this, &EmberServer::Push);
    // One signal may stand for several waiting sockets, which is why Accept drains them in a loop.
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &EmberServer::Accept);
    connect(&queue_, &ui::OperationQueue::changed, this, &EmberServer::Changed);
    // This bounds only the sockets not yet taken by nextPendingConnection; Accept counts the
    // connected consumers itself.
    server_.setMaxPendingConnections(kMaxConnections);
}

// Detaching each socket from this before aborting keeps its signals from reaching a server that is
// being destroyed.
EmberServer::~EmberServer() {
    for (auto& [id, c] : consumers_) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
    }
}

// Peers are stored before listening, so Accepted already has them for the first connection; on
// failure the server's error text goes to `error` when one is given.
bool EmberServer::Listen(const QHostAddress& address, quint16 port, std::vector<Subnet> peers,
                         QString* error) {
    peers_ = std::move(peers);
    if (!server_.listen(address, port)) {
        if (error) *error = server_.errorString();
        return false;
    }
    return true;
}

bool EmberServer::Accepted(const QHostAddress& peer) const {
    const QHostAddress plain = Plain(peer);
    if (peers_.empty()) return plain.isLoopback();
    for (const Subnet& subnet : peers_) {
        if (plain.isInSubnet(subnet)) return true;
    }
    return false;
}

void EmberServer::Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (!Accepted(socket->peerAddress())) {
            ++counts_.foreign;
            Tell("Ember+: refused a consumer from " +
                 Plain(socket->peerAddress()).toString().toStdString() +
                 ", a peer not accepted (--ember-allow)");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // With kMaxConnections (8) consumers open, a ninth is refused, so the count never passes
        // the cap.
        if (static_cast<int>(consumers_.size()) >= kMaxConnections) {
            ++counts_.full;
            Tell("Ember+: refused a consumer: " + std::to_string(kMaxConnections) +
                 " are connected already");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++counts_.accepted;
        auto consumer = std::make_unique<Consumer>();
        // Ids start at 1 and are never reused, so a lambda holding a closed consumer's id finds
        // nothing rather than a newcomer.
        const quint64 id = next_id_++;
        consumer->id = id;
        consumer->socket = socket;
        // What waits to be read is bounded too: the rest stays in the kernel's buffers.
        socket->setReadBufferSize(static_cast<qint64>(kMaxFrame) * 4);
        // The lambda captures the id, not the Consumer, and looks it up each time, since the
        // consumer may be erased between signals.
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
        // Let go from the event loop: a write that finds the peer gone may say so from inside
        // a use of the consumer.
        connect(
            socket, &QTcpSocket::disconnected, this,
            [this, id] {
                // Finding nothing means Close already erased it; erasing the entry destroys the
                // Consumer, whose QPointer does not own the socket, hence the deleteLater.
                const auto found = consumers_.find(id);
                if (found == consumers_.end()) return;
                if (found->second->socket) found->second->socket->deleteLater();
                consumers_.erase(found);
            },
            Qt::QueuedConnection);
        consumers_.emplace(id, std::move(consumer));
    }
}

void EmberServer::Tell(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    // A line within kSayEveryMs of the last one said is dropped, not delayed: a refusal 300 ms
    // after another is never told, though its count still rises.
    if (!say_ || now - said_ < std::chrono::milliseconds(kSayEveryMs)) return;
    said_ = now;
    say_(line);
}

// The id and socket are taken before erasing because erasing destroys `c`; the socket is then
// detached from this, aborted, and deleted by the event loop.
void EmberServer::Close(Consumer& c, quint64& count, const std::string& why) {
    ++count;
    Tell("Ember+: closed a consumer: " + why);
    const quint64 id = c.id;
    QPointer<QTcpSocket> socket = c.socket;
    consumers_.erase(id);  // `c` is gone from here on
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void EmberServer::Read(quint64 id) {
    const auto found = consumers_.find(id);
    if (found == consumers_.end()) return;
    Consumer& c = *found->second;
    if (!c.socket) return;
    // The read buffer holds at most kMaxFrame * 4 bytes, so this takes at most that much; the rest
    // comes with later readyRead signals.
    const QByteArray bytes = c.socket->readAll();
    std::vector<Received> received;
    // Every whole frame found before a fault lands in `received`, and false says the rest could
    // not be taken, with the reason left in deframer.error().
    const bool ok = c.deframer.Take(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                              static_cast<size_t>(bytes.size())),
                                    received);
    // What came whole before the garbage is answered all the same.
    for (const Received& r : received) {
        if (r.kind == Received::Kind::KeepAliveRequest) {
            // Keep-alives are answered at once with their own answer frame, not as Glow.
            const Bytes answer = KeepAliveAnswer();
            c.socket->write(reinterpret_cast<const char*>(answer.data()),
                            static_cast<qint64>(answer.size()));
            continue;
        }
        if (r.kind != Received::Kind::Ember) continue;
        std::string why;
        const std::optional<std::vector<Request>> requests =
            ReadRequests(r.payload, &why, {.depth = kMaxDepth, .elements = 4096});
        if (!requests) {
            // Close erases `c`, so this must return at once; requests later in this batch are
            // dropped with it.
            Close(c, counts_.garbage, why);
            return;
        }
        for (const Request& request : *requests) {
            Handle(c, request);
            // Handle may close the consumer through Send's backlog check, leaving `c` dangling;
            // the lookup by id stops the loop before `c` is used again.
            if (consumers_.find(id) == consumers_.end()) return;  // closed meanwhile
        }
    }
    // Reached only with the consumer still open, since every close above returns.
    if (!ok) Close(c, counts_.garbage, c.deframer.error());
}

Value EmberServer::ValueOf(const TreeEntry& entry) const {
    // An entry with no read function gives a null Value.
    return entry.read ? entry.read(queue_.View()) : Value{};
}

Bytes EmberServer::ValueMessage(const TreeEntry& entry) const {
    return Root([&](Writer& w) {
        BeginRootElement(w);
        WriteValue(w, entry.path, ValueOf(entry));
        EndRootElement(w);
    });
}

void EmberServer::Handle(Consumer& c, const Request& r) {
    // An empty path stands for the top of the tree and is never looked up.
    const TreeEntry* entry = r.path.empty() ? nullptr : tree_.Find(r.path);
    switch (r.kind) {
        case Request::Kind::GetDirectory: {
            Bytes answer;
            if (r.path.empty()) {  // the tree's top: the panel's root node
                // front() needs a tree with at least one entry.
                const TreeEntry& root = tree_.Entries().front();
                answer = Root([&](Writer& w) {
                    BeginRootElement(w);
                    WriteElement(w, root.description, nullptr, root.path, false);
                    EndRootElement(w);
                });
            } else if (!entry) {
                return;  // nothing there: nothing to tell
            } else if (entry->description.kind == Description::Kind::Node) {
                answer = Root([&](Writer& w) {
                    BeginRootElement(w);
                    BeginQualifiedNode(w, entry->path);
                    // Each readable child's value is recorded in told_ as it is sent, so Push
                    // later sends only what changes after this answer.
                    for (const TreeEntry* child : tree_.Children(entry->path)) {
                        BeginChild(w);
                        Value value;
                        if (child->read) {
                            value = ValueOf(*child);
                            told_[child->path] = value;
                        }
                        WriteElement(w, child->description, child->read ? &value : nullptr,
                                     child->path, false);
                        EndChild(w);
                    }
                    EndQualifiedNode(w);
                    EndRootElement(w);
                });
            } else {
                // A parameter or function asked for directly is written qualified, carrying its
                // whole path.
                answer = Root([&](Writer& w) {
                    BeginRootElement(w);
                    Value value;
                    if (entry->read) {
                        value = ValueOf(*entry);
                        told_[entry->path] = value;
                    }
                    WriteElement(w, entry->description, entry->read ? &value : nullptr, entry->path,
                                 true);
                    EndRootElement(w);
                });
            }
            // A GetDirectory also subscribes: Watches counts a watched node as covering its direct
            // children, so their changes are pushed without a Subscribe.
            c.watched.insert(r.path);
            Send(c, answer);
            return;
        }
        case Request::Kind::Subscribe:
            // Recording the value now makes the first push carry only changes after the
            // subscription; an unknown path is still recorded as watched and matches nothing.
            if (entry && entry->read) told_[entry->path] = ValueOf(*entry);
            c.watched.insert(r.path);
            return;
        case Request::Kind::Unsubscribe:
            c.watched.erase(r.path);
            return;
        case Request::Kind::Set:
            // Sets on nodes, functions or unknown paths are dropped unanswered, unlike an
            // invocation, which is answered with a failure.
            if (!entry || entry->description.kind != Description::Kind::Parameter) return;
            Queue(c.id, r, *entry);
            return;
        case Request::Kind::Invoke:
            if (!entry || entry->description.kind != Description::Kind::Function) {
                Send(c, InvocationResult(r.invocation, false));
                return;
            }
            Queue(c.id, r, *entry);
            return;
    }
}

void EmberServer::Queue(quint64 id, const Request& r, const TreeEntry& entry) {
    const bool invoke = r.kind == Request::Kind::Invoke;
    const Path path = entry.path;
    // The answer may be called from the queue after the server is gone; the QPointer turns it into
    // nothing then.
    const QPointer<EmberServer> self(this);
    // Whatever became of it: a set is answered with the parameter's value then, an invocation
    // with whether it ran without a failure.
    auto answer = [self, id, path, invoke, invocation = r.invocation](bool ok) {
        if (!self) return;
        const auto found = self->consumers_.find(id);
        const TreeEntry* e = self->tree_.Find(path);
        if (found == self->consumers_.end() || !e) return;  // gone meanwhile
        self->Send(*found->second,
                   invoke ? InvocationResult(invocation, ok) : self->ValueMessage(*e));
    };
    std::optional<std::string> line;
    // A set passes its one value as a single argument, an invocation its whole list; the entry
    // turns them into a request line, or gives nothing when it takes none.
    if (entry.request) line = entry.request(invoke ? r.arguments : std::vector<Value>{r.value});
    // The line must parse under the same grammar as any other request; the null error pointer
    // drops the reason.
    const std::optional<Action> action = line ? ParseAction(*line, nullptr) : std::nullopt;
    if (!action) {
        answer(false);  // read-only, a value of the wrong type, or a request the grammar refuses
        return;
    }
    // Queued from the next pass of the event loop, not from inside the socket's signal.
    QTimer::singleShot(0, this, [this, id, action = *action, answer] {
        if (consumers_.find(id) == consumers_.end()) return;  // gone before its turn
        ++counts_.requests;
        // A result of 0 is taken as a refusal and answered at once with false.
        if (queue_.Enqueue(
                Origin::Ember, action, [answer](const Outcome& outcome) { answer(outcome.ok); },
                id) == 0) {
            answer(false);  // too many waiting
        }
    });
}

// Callers must not use `c` after Send without finding its id again, since this may erase it.
void EmberServer::Send(Consumer& c, const Bytes& payload) {
    if (!c.socket) return;
    // The backlog is checked before writing: 262145 unread bytes close the consumer, while 262144
    // still lets this frame through.
    if (c.socket->bytesToWrite() > kMaxBacklog) {
        Close(
            c, counts_.slow,
            "it read nothing of " + std::to_string(c.socket->bytesToWrite()) + " bytes sent to it");
        return;
    }
    // The payload goes out inside an S101 frame.
    const Bytes frame = EmberFrame(payload);
    c.socket->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    // Into the kernel's buffers at once, as far as they take it: what waits is what the
    // consumer has not read.
    c.socket->flush();
}

// A path counts as watched when it or its direct parent is: watching node 1.2 covers 1.2.3, but
// not 1.2.3.4.
bool EmberServer::Watches(const Consumer& c, const Path& path) const {
    if (c.watched.count(path)) return true;
    Path parent = path;
    parent.pop_back();
    return c.watched.count(parent) > 0;
}

// While any consumer watches something, pushes go on; with none, told_ is emptied so a later
// watcher starts from fresh values.
void EmberServer::Changed() {
    bool watched = false;
    for (const auto& [id, c] : consumers_) watched = watched || !c->watched.empty();
    if (!watched) {
        told_.clear();  // told afresh when somebody watches again
        return;
    }
    // A pending timer already covers this change.
    if (push_.isActive()) return;
    const auto since = std::chrono::steady_clock::now() - pushed_;
    const auto every = std::chrono::milliseconds(kPushEveryMs);
    // Example: with the last push 20 ms ago, the timer is started for 30 + 1 = 31 ms, so the push
    // lands 51 ms after the last, past the 50 ms spacing.
    if (since >= every) {
        Push();
    } else {
        push_.start(std::chrono::duration_cast<std::chrono::milliseconds>(every - since) +
                    std::chrono::milliseconds(1));
    }
}

// Every readable entry is read on each push, watched or not; an entry not yet in told_ is only
// recorded.
void EmberServer::Push() {
    std::vector<const TreeEntry*> changed;
    for (const TreeEntry& e : tree_.Entries()) {
        if (!e.read) continue;
        const Value now = ValueOf(e);
        const auto found = told_.find(e.path);
        if (found == told_.end()) {
            told_.emplace(e.path, now);  // nobody has been told of it: nothing to tell
            continue;
        }
        if (found->second == now) continue;
        found->second = now;
        changed.push_back(&e);
    }
    if (changed.empty()) return;  // a change no consumer sees (busy, a box): no push to space
    // pushed_ moves only when something changed, so a Changed with nothing new does not delay the
    // next push.
    pushed_ = std::chrono::steady_clock::now();
    std::vector<quint64> ids;
    // Ids are copied first because Send may close a consumer and erase it from consumers_ during
    // the loop.
    for (const auto& [id, c] : consumers_) ids.push_back(id);
    for (const quint64 id : ids) {
        const auto found = consumers_.find(id);
        if (found == consumers_.end()) continue;
        Consumer& c = *found->second;
        bool any = false;
        // Each consumer gets one message holding only the changed entries it watches; told_
        // already holds their new values.
        const Bytes message = Root([&](Writer& w) {
            for (const TreeEntry* e : changed) {
                if (!Watches(c, e->path)) continue;
                any = true;
                BeginRootElement(w);
                WriteValue(w, e->path, told_[e->path]);
                EndRootElement(w);
            }
        });
        if (!any) continue;
        ++counts_.pushes;
        Send(c, message);
    }
}

}  // namespace telvis::ember
