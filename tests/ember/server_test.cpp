// The provider's doors and pushes on real TCP connections, its queue over the panel's fakes: the
// peers and the bound on connections, a consumer that never reads closed while another is
// answered, a stream of level changes coalesced with its last value told, and no timer left
// running once nothing changes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <chrono>
#include <memory>

#include "ember/ember_server.h"
#include "run/operation_queue.h"
#include "support/fakes.h"

namespace telvis::ember {
namespace {

constexpr int kBoundMs = 20000;

// Runs the event loop until `done`, at most kBoundMs.
bool WaitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kBoundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

Bytes Get(std::vector<uint32_t> path) {
    Writer w;
    BeginRoot(w);
    BeginRootElement(w);
    w.Begin(tag::Application(10));  // QualifiedNode { path, children { Command GetDirectory } }
    w.Begin(tag::Context(0));
    w.RelativeOid(path);
    w.End();
    w.Begin(tag::Context(2));
    w.Begin(tag::Application(4));
    w.Begin(tag::Context(0));
    w.Begin(tag::Application(2));
    w.ContextInteger(0, 32);
    w.End();
    w.End();
    w.End();
    w.End();
    w.End();
    EndRootElement(w);
    EndRoot(w);
    return EmberFrame(w.Take());
}

// A consumer on a real socket; what the provider tells it is read as the values it carries.
struct Consumer {
    QTcpSocket socket;
    Deframer deframer{1 << 20, 1 << 22};
    std::vector<Request> told;  // each value told, as a "set" of its path

    explicit Consumer(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray bytes = socket.readAll();
            std::vector<Received> got;
            deframer.Take(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                    static_cast<size_t>(bytes.size())),
                          got);
            for (const Received& r : got) {
                if (auto requests = ReadRequests(r.payload, nullptr))
                    told.insert(told.end(), requests->begin(), requests->end());
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void Send(const Bytes& frame) {
        socket.write(reinterpret_cast<const char*>(frame.data()),
                     static_cast<qint64>(frame.size()));
    }
    bool Closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

struct Provider {
    test::Rig rig;
    ui::OperationQueue queue{rig.panel};
    EmberServer server{queue, PanelTree("", "1"), {}};

    explicit Provider(std::vector<EmberServer::Subnet> peers = {}) {
        rig.panel.state = test::ExampleState();
        queue.Check();
        QString why;
        EXPECT_TRUE(server.Listen(QHostAddress::LocalHost, 0, std::move(peers), &why))
            << why.toStdString();
    }
};

TEST(Doors, PeersAndTheBoundOnConnections) {
    {
        Provider p({QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8"))});
        Consumer foreign(p.server.Port());
        ASSERT_TRUE(WaitFor([&] { return foreign.Closed() && p.server.counts().foreign == 1; }));
        EXPECT_EQ(p.server.Consumers(), 0);
    }
    Provider p;
    std::vector<std::unique_ptr<Consumer>> consumers;
    for (int i = 0; i < EmberServer::kMaxConnections; ++i)
        consumers.push_back(std::make_unique<Consumer>(p.server.Port()));
    ASSERT_TRUE(WaitFor([&] { return p.server.Consumers() == EmberServer::kMaxConnections; }));
    Consumer extra(p.server.Port());
    ASSERT_TRUE(WaitFor([&] { return extra.Closed(); }));
    EXPECT_EQ(p.server.counts().full, 1u);
    // One gone, one more is taken.
    consumers.pop_back();
    ASSERT_TRUE(WaitFor([&] { return p.server.Consumers() == EmberServer::kMaxConnections - 1; }));
    Consumer again(p.server.Port());
    ASSERT_TRUE(WaitFor([&] { return p.server.Consumers() == EmberServer::kMaxConnections; }));
    EXPECT_FALSE(again.Closed());
}

// A consumer that asks and never reads is closed once its answers pile up; another is answered
// meanwhile, and nothing waits for the first.
TEST(Doors, AConsumerThatDoesNotReadIsClosedAlone) {
    Provider p;
    QTcpSocket deaf;
    deaf.connectToHost(QHostAddress::LocalHost, p.server.Port());
    ASSERT_TRUE(WaitFor([&] { return deaf.state() == QAbstractSocket::ConnectedState; }));
    deaf.setReadBufferSize(1);  // it reads nothing: the kernel's buffers fill, then the server's
    QObject::connect(&deaf, &QTcpSocket::readyRead, [] {});
    const Bytes ask = Get({1});
    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood.append(reinterpret_cast<const char*>(ask.data()), static_cast<qsizetype>(ask.size()));
    deaf.write(flood);
    Consumer other(p.server.Port());
    other.Send(Get({1, 3}));
    ASSERT_TRUE(WaitFor([&] { return p.server.counts().slow == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !other.told.empty(); }));
    EXPECT_EQ(p.server.Consumers(), 1);
}

// A hold's stream of levels reaches a watching consumer coalesced, its last value told; then
// nothing runs.
TEST(Pushes, AStreamIsCoalescedAndTheLastValueTold) {
    Provider p;
    Consumer c(p.server.Port());
    c.Send(Get({1, 1}));  // DISPLAY, which holds the graticule
    ASSERT_TRUE(WaitFor([&] { return !c.told.empty(); }));
    const Path graticule = {1, 1, 3};
    c.told.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int value = 0; value < 200; ++value) {
        p.rig.panel.state.GRAT_LEVEL = static_cast<int16_t>(value);
        p.queue.Check();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitFor([&] {
        return !c.told.empty() && c.told.back().path == graticule &&
               c.told.back().value == Value::Of(int64_t{199});
    }));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // At once, then at most every kPushEveryMs.
    EXPECT_LE(p.server.counts().pushes,
              2u + static_cast<quint64>(elapsed.count() / EmberServer::kPushEveryMs));
    for (const Request& r : c.told) EXPECT_EQ(r.path, graticule);
    ASSERT_TRUE(WaitFor([&] { return !p.server.Pushing(); }));
    // Nobody watching: changes start nothing.
    c.socket.abort();
    ASSERT_TRUE(WaitFor([&] { return p.server.Consumers() == 0; }));
    p.rig.panel.state.GRAT_LEVEL = 5;
    p.queue.Check();
    EXPECT_FALSE(p.server.Pushing());
}

}  // namespace
}  // namespace telvis::ember

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
