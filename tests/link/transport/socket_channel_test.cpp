#include <gtest/gtest.h>

#include "link/transport/channel_error.h"
#include "link/transport/connect_to_peer.h"

#include <QTcpServer>
#include "tests/support/qt/memory_channel.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using testing::ChannelRecorder;

QByteArray frame(std::uint32_t declaredLength, const Bytes& encoded) {
    QByteArray out;
    out.append(char(declaredLength >> 24)).append(char(declaredLength >> 16));
    out.append(char(declaredLength >> 8)).append(char(declaredLength));
    out.append(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));
    return out;
}

QByteArray frameOf(const WireMessage& m) {
    const Bytes encoded = m.encode();
    return frame(static_cast<std::uint32_t>(encoded.size()), encoded);
}

std::string errorOf(QCoro::Task<void> task) {
    try {
        runTask(std::move(task));
    } catch (const ChannelError& e) {
        return e.what();
    }
    return "";
}

TEST(SocketChannelTest, MessagesTravelBothWaysInOrder) {
    auto pair = testing::connectLoopback();
    ChannelRecorder atAccepted(*pair.accepted);
    ChannelRecorder atDialled(*pair.dialled);
    runTask(pair.dialled->send({"offer", toBytes("one")}));
    runTask(pair.dialled->send({"proof", {}}));
    runTask(pair.accepted->send({"accept", toBytes("a\nb")}));
    ASSERT_TRUE(atAccepted.waitForMessages(2));
    ASSERT_TRUE(atDialled.waitForMessages(1));
    EXPECT_EQ(atAccepted.messages[0], (WireMessage{"offer", toBytes("one")}));
    EXPECT_EQ(atAccepted.messages[1], (WireMessage{"proof", {}}));
    EXPECT_EQ(atDialled.messages[0], (WireMessage{"accept", toBytes("a\nb")}));
}

TEST(SocketChannelTest, ReassemblesFramesAcrossAndWithinReads) {
    auto raw = testing::connectRawClient();
    ChannelRecorder rec(*raw.accepted);
    // Two frames, then a frame no message can be read from (dropped), in one write.
    raw.socket->write(frameOf({"one", toBytes("1")}) + frameOf({"two", toBytes("2")}) +
                      frame(3, toBytes("\nxy")));
    ASSERT_TRUE(rec.waitForMessages(2));
    // One frame in three pieces, the first splitting the length itself.
    const QByteArray split = frameOf({"three", toBytes("333")});
    raw.socket->write(split.left(2));
    raw.socket->flush();
    test::pumpEvents(30ms);
    raw.socket->write(split.mid(2, 5));
    raw.socket->flush();
    test::pumpEvents(30ms);
    EXPECT_EQ(rec.messages.size(), 2u);
    raw.socket->write(split.mid(7));
    ASSERT_TRUE(rec.waitForMessages(3));
    EXPECT_EQ(rec.messages[0].type, "one");
    EXPECT_EQ(rec.messages[1].type, "two");
    EXPECT_EQ(rec.messages[2], (WireMessage{"three", toBytes("333")}));
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_TRUE(raw.accepted->isOpen());
}

TEST(SocketChannelTest, EightMebibytesIsTheLimitBothWays) {
    auto pair = testing::connectLoopback();
    ChannelRecorder rec(*pair.accepted);
    const std::string type = "frame";
    const std::size_t largestBody = SocketChannel::kMaxMessageBytes - type.size() - 1;
    runTask(pair.dialled->send({type, Bytes(largestBody, 0x41)}));
    ASSERT_TRUE(rec.waitForMessages(1, 20000));
    EXPECT_EQ(rec.messages[0].body.size(), largestBody);

    EXPECT_EQ(errorOf(pair.dialled->send({type, Bytes(largestBody + 1, 0x41)})), "message exceeds the maximum size");
    EXPECT_TRUE(pair.dialled->isOpen());
    runTask(pair.dialled->send({"after", {}}));
    ASSERT_TRUE(rec.waitForMessages(2));
    EXPECT_EQ(rec.messages[1].type, "after");
}

TEST(SocketChannelTest, InvalidDeclaredLengthEndsTheChannel) {
    for (std::uint32_t declared : {0u, SocketChannel::kMaxMessageBytes + 1}) {
        auto raw = testing::connectRawClient();
        ChannelRecorder rec(*raw.accepted);
        raw.socket->write(frameOf({"before", {}}) + frame(declared, toBytes("x\n")));
        ASSERT_TRUE(rec.waitForEnd()) << declared;
        ASSERT_EQ(rec.messages.size(), 1u);
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_EQ(rec.errors[0], "peer declared an invalid message length");
        EXPECT_FALSE(raw.accepted->isOpen());
    }
}

TEST(SocketChannelTest, PeerDisconnectEndsIncomingAndClosedChannelsRefuseToSend) {
    auto pair = testing::connectLoopback();
    ChannelRecorder rec(*pair.accepted);
    runTask(pair.dialled->send({"last", {}}));
    runTask(pair.dialled->close());
    runTask(pair.dialled->close());  // a second close does nothing
    EXPECT_FALSE(pair.dialled->isOpen());
    EXPECT_EQ(errorOf(pair.dialled->send({"late", {}})), "socket is closed");
    ASSERT_TRUE(rec.waitForEnd());
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].type, "last");
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_FALSE(pair.accepted->isOpen());
}

TEST(SocketChannelTest, EventsWaitForTheReaderToListen) {
    auto pair = testing::connectLoopback();
    runTask(pair.dialled->send({"early", {}}));
    runTask(pair.dialled->close());
    test::pumpEvents(50ms);
    ChannelRecorder rec(*pair.accepted);  // listens only now
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].type, "early");
    EXPECT_TRUE(rec.ended);
}

TEST(SocketChannelTest, AReaderThatNeverListensCannotBeFlooded) {
    auto [a, b] = test::makeMemoryChannelPair();
    for (std::size_t i = 0; i <= MessageChannel::kMaxHeldMessages; ++i) runTask(a->send({"spam", {}}));
    test::pumpEvents(30ms);
    EXPECT_FALSE(b->isOpen());
    ChannelRecorder rec(*b);
    EXPECT_EQ(rec.messages.size(), MessageChannel::kMaxHeldMessages);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], MessageChannel::kFloodedMessage);
    EXPECT_TRUE(rec.ended);
}

TEST(ConnectToPeerTest, SharesTheTimeOutAmongAddresses) {
    EXPECT_EQ(perAddressTimeout(10s, 1), 10000ms);
    EXPECT_EQ(perAddressTimeout(10s, 2), 5000ms);
    EXPECT_EQ(perAddressTimeout(10s, 3), 3333ms);
    EXPECT_EQ(perAddressTimeout(10s, 7), 1500ms);
    EXPECT_EQ(perAddressTimeout(10s, 30), 1500ms);
    EXPECT_EQ(perAddressTimeout(1500ms, 1), 1500ms);
}

TEST(ConnectToPeerTest, SkipsEmptyHostsAndFallsThroughFailures) {
    // A server on 127.0.0.1 alone: its port on 127.0.0.2 refuses at once, on the
    // loopback, with no name to look up.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    int accepted = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++accepted;
            socket->deleteLater();
        }
    });
    const int port = server.serverPort();
    auto channel = runTask(connectToPeer({"peer", {"", "127.0.0.1"}, port, {}, {}}));
    EXPECT_TRUE(channel->isOpen());
    // An address that refuses, then one that answers.
    auto second = runTask(connectToPeer({"peer", {"127.0.0.2", "127.0.0.1"}, port, {}, {}}));
    EXPECT_TRUE(second->isOpen());
    test::pumpEvents(30ms);
    EXPECT_EQ(accepted, 2);
    EXPECT_THROW(runTask(connectToPeer({"peer", {"127.0.0.2"}, port, {}, {}})), ChannelError);
}

TEST(ConnectToPeerTest, AddressesThatNeverAnswerTimeOutWithinTheTotal) {
    // A listener that never accepts, with its queue already full: further connects to it
    // hear nothing back, as from a host that drops packets, without leaving loopback.
    QTcpServer silent;
    silent.setListenBacklogSize(0);
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    silent.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> filling;
    for (int i = 0; i < 3; ++i) {
        filling.push_back(std::make_unique<QTcpSocket>());
        filling.back()->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), silent.serverPort());
    }
    test::pumpEvents(50ms);
    // Eight addresses: each attempt's share would be 1.5 s at the least. One address: its
    // own attempt runs out, and says so.
    for (std::size_t addresses : {8, 1}) {
        DiscoveredPeer peer{"peer", std::vector<std::string>(addresses, "127.0.0.1"), silent.serverPort(), {}, {}};
        const auto started = std::chrono::steady_clock::now();
        std::string failure;
        try {
            runTask(connectToPeer(peer, 300ms));
        } catch (const ChannelError& e) {
            failure = e.what();
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(failure, "connection timed out") << addresses;
        EXPECT_LT(took, 1200ms) << addresses;
    }
}

TEST(ConnectToPeerTest, FailuresCarryTheirReason) {
    const auto failureOf = [](DiscoveredPeer peer) -> std::string {
        try {
            runTask(connectToPeer(std::move(peer)));
        } catch (const ChannelError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(failureOf({"", {}, 1, {}, {}}), "peer advertised no address");
    EXPECT_EQ(failureOf({"", {""}, 1, {}, {}}), "peer advertised no address");
    // A port nobody listens on: the platform's refusal, not our fallback text.
    auto listener = runTask(LanListener::bind());
    const int port = listener->port();
    runTask(listener->close());
    listener.reset();
    const std::string refused = failureOf({"", {"127.0.0.1"}, port, {}, {}});
    EXPECT_FALSE(refused.empty());
    EXPECT_NE(refused, "no reachable address for peer");
    EXPECT_EQ(DiscoveredPeer{}.host(), "");
    EXPECT_EQ((DiscoveredPeer{"", {"10.0.0.7", "::1"}, 1, {}, {}}.host()), "10.0.0.7");
}

TEST(LanListenerTest, CloseEndsTheConnectionsStreamButNotItsChannels) {
    auto pair = testing::connectLoopback();
    bool closed = false;
    QObject::connect(pair.listener.get(), &LanListener::closed, [&] { closed = true; });
    runTask(pair.listener->close());
    runTask(pair.listener->close());
    EXPECT_TRUE(closed);
    EXPECT_FALSE(pair.listener->isListening());
    ChannelRecorder rec(*pair.accepted);
    runTask(pair.dialled->send({"still", {}}));
    ASSERT_TRUE(rec.waitForMessages(1));
}

// A listener and clients that dial it from loopback addresses of their own, each dial
// waiting until the listener has decided; the listener's clock moves only when told.
struct ListenerBench {
    std::unique_ptr<LanListener> listener = runTask(LanListener::bind());
    std::vector<std::unique_ptr<SocketChannel>> accepted;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::int64_t now = 0;

    ListenerBench() {
        listener->setClock([this] { return now; });
        QObject::connect(listener.get(), &LanListener::connectionAccepted, listener.get(),
                         [this](SocketChannel* channel) { accepted.emplace_back(channel); });
    }
    // Whether the connection was taken.
    bool dialFrom(const char* source) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QString::fromLatin1(source)));
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(listener->port()));
        EXPECT_TRUE(socket->waitForConnected(2000));
        const std::size_t before = accepted.size();
        QTcpSocket* raw = socket.get();
        clients.push_back(std::move(socket));
        for (int i = 0; i < 200 && accepted.size() == before && raw->state() == QAbstractSocket::ConnectedState; ++i) {
            test::pumpEvents(10ms);
        }
        test::pumpEvents(20ms);
        return raw->state() == QAbstractSocket::ConnectedState && accepted.size() > before;
    }
    bool open(std::size_t i) const { return accepted.at(i)->isOpen(); }
};

TEST(LanListenerTest, StrangersNeverTakeTheRoomOfProvenChannelsOrKnownAddresses) {
    ListenerBench bench;
    LanListener& listener = *bench.listener;
    // One stranger holds at most three connections that proved nothing.
    for (int i = 0; i < LanListener::kMaxUnvouchedPerAddress; ++i) EXPECT_TRUE(bench.dialFrom("127.0.0.9"));
    EXPECT_FALSE(bench.dialFrom("127.0.0.9"));
    // One proves itself: its address is known from then on, and a newcomer from there
    // takes the place of that address's own oldest unproven connection.
    bench.accepted[0]->vouch();
    EXPECT_TRUE(listener.knownAddresses().contains(QHostAddress("127.0.0.9")));
    EXPECT_TRUE(bench.dialFrom("127.0.0.9"));
    EXPECT_TRUE(bench.dialFrom("127.0.0.9"));
    EXPECT_TRUE(bench.open(0));
    EXPECT_FALSE(bench.open(1));
    EXPECT_TRUE(bench.open(2));

    // Full: a stranger takes the place of the oldest stranger's connection, never of a
    // proven one or one from a known address.
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) EXPECT_TRUE(bench.dialFrom(source));
    ASSERT_EQ(listener.openConnections(), listener.maxConnections());
    EXPECT_TRUE(bench.dialFrom("127.0.0.6"));
    EXPECT_FALSE(bench.open(5));  // 127.0.0.2
    for (std::size_t i : {0, 2, 3, 4}) EXPECT_TRUE(bench.open(i)) << i;
    // With no stranger left to replace, a stranger is refused; a known address still gets
    // room, at its own oldest unproven connection's place.
    for (std::size_t i = 6; i < bench.accepted.size(); ++i) bench.accepted[i]->vouch();
    EXPECT_FALSE(bench.dialFrom("127.0.0.7"));
    EXPECT_TRUE(bench.dialFrom("127.0.0.9"));
    EXPECT_TRUE(bench.open(0));
    EXPECT_FALSE(bench.open(2));
    EXPECT_EQ(listener.openConnections(), listener.maxConnections());
}

TEST(LanListenerTest, ConnectionsBeyondTheirRateAreResetBeforeAnythingIsBuiltAndAKnownAddressHasItsOwnRate) {
    ListenerBench bench;
    LanListener& listener = *bench.listener;
    listener.setMaxConnections(1000);
    listener.knownAddresses().add(QHostAddress("127.0.1.1"));
    // Strangers, from ever new addresses: a burst, then nothing until time passes.
    int taken = 0;
    for (int i = 0; i < LanListener::kStrangerBurst + 4; ++i) {
        if (bench.dialFrom(("127.0.2." + std::to_string(i + 1)).c_str())) ++taken;
    }
    EXPECT_EQ(taken, LanListener::kStrangerBurst);
    EXPECT_EQ(listener.refusedConnections(), 4);
    // The known address is served all the same, up to its own burst.
    EXPECT_TRUE(bench.dialFrom("127.0.1.1"));
    bench.now += 1000 / LanListener::kStrangersPerSecond + 1;
    EXPECT_TRUE(bench.dialFrom("127.0.2.200"));
    EXPECT_FALSE(bench.dialFrom("127.0.2.201"));
    taken = 0;
    for (int i = 0; i < LanListener::kKnownBurst + 2; ++i) taken += bench.dialFrom("127.0.1.1") ? 1 : 0;
    EXPECT_EQ(taken, LanListener::kKnownBurst - 1);
}

}  // namespace
}  // namespace ostrel::link
