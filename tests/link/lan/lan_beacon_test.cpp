/*
 * Drives one LanBeacon, and in the sweep test two, through its public calls and checks what it
 * records, publishes and answers. Many tests push JSON datagrams straight into receiveDatagram and
 * read the outcome from peers(type) or from the lists the joined stream emits. Others use real
 * loopback UDP and TCP sockets, and those have to pump the Qt event loop before a datagram or
 * reply can show. The clock is a plain counter moved by the test, so ageing is checked without
 * waiting. A type has to be joined before a message about it counts.
 */
#include <gtest/gtest.h>

#include "link/lan/lan_beacon.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
using test::pumpEvents;

constexpr const char* kType = "_ostrel-sync._tcp";
constexpr const char* kOwnFp = "AAAA-1111";

// Port 0 lets the system pick a free number, and the probe gives it up again on return. Nothing
// holds the number after that, so the caller should bind it soon.
quint16 freeTcpPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// The view borrows the string's storage. A temporary string lives to the end of the full
// expression, which covers a call made in the same statement; a view kept longer than that would
// dangle.
ByteView bytesOf(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A beacon that touches nothing but loopback: ephemeral ports, no multicast, no sweeps
// unless the test names addresses, and a clock the test moves.
struct Quiet {
    // Milliseconds: adding 2'000 moves the beacon's clock by two seconds. It stands before beacon
    // because members are initialised in order of declaration, and the clock handed to the beacon
    // reads it.
    std::int64_t now = 1'000'000;
    LanBeacon beacon;
    // Lists in the order they were emitted. Nothing arrives here until Quiet::join has connected
    // to the stream, so a test that calls beacon.join directly has to connect its own recorder.
    std::vector<std::vector<DiscoveredPeer>> lists;

    explicit Quiet(std::function<void(LanBeacon::Config&)> tune = {}) : beacon(configure(tune)) {}

    // Runs while beacon is still being built, so it may touch only members declared before it. The
    // clock captures this, which ties the beacon to this one object: a Quiet must not be copied or
    // moved. The test's tune comes last and can override what was set before it.
    LanBeacon::Config configure(const std::function<void(LanBeacon::Config&)>& tune) {
        LanBeacon::Config c = LanBeacon::loopbackOnly();
        c.now = [this] { return now; };
        if (tune) tune(c);
        return c;
    }

    // Connecting after the join loses nothing, because the first list is sent only once the event
    // loop runs. Two calls for one type would connect twice to the shared stream and record each
    // list twice.
    void join(std::optional<std::string> tag = std::nullopt, std::string type = kType) {
        auto* stream = beacon.join({"Laptop", kOwnFp, type, 4000, std::move(tag)});
        QObject::connect(stream, &LanBeaconStream::peers, stream,
                         [this](const std::vector<DiscoveredPeer>& peers) { lists.push_back(peers); });
    }
};

TEST(LanBeaconTest, ServiceMessagesAreRecordedOnlyWhenTheyFollowTheRules) {
    struct Case {
        const char* what;
        std::optional<std::string> ourTag;
        std::string datagram;
        bool recorded;
    };
    // The tag cases leave out nm and ask, so the accepted ones also show that a message needs
    // neither of them.
    const std::vector<Case> cases = {
        {"a plain peer", std::nullopt,
         R"({"c":1,"fp":"BBBB","nm":"Desk","sv":"_ostrel-sync._tcp","sp":5000,"ask":false})", true},
        {"our own fingerprint", std::nullopt,
         R"({"c":1,"fp":"AAAA-1111","nm":"Me","sv":"_ostrel-sync._tcp","sp":5000,"ask":false})", false},
        {"a type we do not advertise", std::nullopt,
         R"({"c":1,"fp":"BBBB","nm":"Desk","sv":"_ostrel._tcp","sp":5000,"ask":false})", false},
        {"the port as text", std::nullopt,
         R"({"c":1,"fp":"BBBB","nm":"Desk","sv":"_ostrel-sync._tcp","sp":"5000","ask":false})", false},
        {"a port out of range", std::nullopt,
         R"({"c":1,"fp":"BBBB","nm":"Desk","sv":"_ostrel-sync._tcp","sp":70000,"ask":false})", false},
        {"another version", std::nullopt, R"({"c":2,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":5000})", false},
        {"no JSON", std::nullopt, "hello", false},
        {"our tag", "T", R"({"c":1,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":5000,"tg":"T"})", true},
        {"another tag", "T", R"({"c":1,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":5000,"tg":"U"})", false},
        {"no tag where we have one", "T", R"({"c":1,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":5000})", false},
        {"any tag where we have none", std::nullopt,
         R"({"c":1,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":5000,"tg":"U"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new beacon for each case, so that a peer recorded by one cannot be counted in the
        // next.
        Quiet q;
        q.join(c.ourTag);
        // The message holds no address: the peer's host is the sender address given here. The
        // 53318 beside it does not become the peer's port, which is read from sp.
        q.beacon.receiveDatagram(bytesOf(c.datagram), QHostAddress("10.0.0.7"), 53318);
        EXPECT_EQ(q.beacon.peers(kType).size(), c.recorded ? 1u : 0u);
    }

    Quiet q;
    q.join();
    // A name of the wrong type costs only the name, which becomes empty, while a port of the wrong
    // type drops the whole message. The foreign tag is kept in the entry, since this side joined
    // without one.
    q.beacon.receiveDatagram(bytesOf(R"({"c":1,"fp":"BBBB","nm":7,"sv":"_ostrel-sync._tcp","sp":5000,"tg":"U"})"),
                             QHostAddress("10.0.0.7"), 53318);
    const DiscoveredPeer expected{"", {"10.0.0.7"}, 5000, "BBBB", "U"};
    ASSERT_EQ(q.beacon.peers(kType), std::vector<DiscoveredPeer>{expected});
    // No event loop has run, so this list was emitted from within receiveDatagram itself.
    ASSERT_FALSE(q.lists.empty());
    EXPECT_EQ(q.lists.back(), std::vector<DiscoveredPeer>{expected});
}

TEST(LanBeaconTest, JoinSendsTheCurrentListAfterTheCallersTurnAndTwoJoinsShareAStream) {
    Quiet q;
    auto* first = q.beacon.join({"Laptop", kOwnFp, kType, 4000, std::nullopt});
    std::vector<std::vector<DiscoveredPeer>> lists;
    QObject::connect(first, &LanBeaconStream::peers, first,
                     [&](const std::vector<DiscoveredPeer>& peers) { lists.push_back(peers); });
    auto* second = q.beacon.join({"Laptop", kOwnFp, kType, 4001, std::nullopt});
    EXPECT_EQ(first, second);
    // If join emitted at once, a caller that connects to the returned stream would miss the first
    // list.
    EXPECT_TRUE(lists.empty());
    ASSERT_TRUE(pumpUntil([&] { return !lists.empty(); }));
    EXPECT_TRUE(lists.front().empty());
    // Neither join names an owner, so the second takes the place of the first and port 4001
    // replaces 4000 instead of standing beside it.
    EXPECT_NE(q.beacon.registrationLine().indexOf("\"sp\":4001"), -1);
    EXPECT_EQ(q.beacon.registrationLine().indexOf("\"sp\":4000"), -1);
}

TEST(LanBeaconTest, AFingerprintHeardFromTwoWaysKeepsBothUntilOneFallsSilent) {
    // Anyone can announce any fingerprint: a second way never replaces the first.
    Quiet q;
    q.join();
    const std::string message = R"({"c":1,"fp":"BBBB","nm":"Desk","sv":"_ostrel-sync._tcp","sp":5000})";
    q.beacon.receiveDatagram(bytesOf(message), QHostAddress("10.0.0.7"), 53318);
    q.beacon.receiveDatagram(bytesOf(R"({"c":1,"fp":"CCCC","sv":"_ostrel-sync._tcp","sp":5001})"),
                             QHostAddress("10.0.0.9"), 53318);
    // Ten seconds is still inside the fifteen a peer may be silent, so the entries heard first are
    // kept when the later ones arrive.
    q.now += 10'000;
    q.beacon.receiveDatagram(bytesOf(message), QHostAddress("10.0.0.8"), 53318);
    // Same fingerprint and address but another port: that alone makes it a separate way.
    q.beacon.receiveDatagram(bytesOf(R"({"c":1,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":5009})"),
                             QHostAddress("10.0.0.8"), 53318);
    auto peers = q.beacon.peers(kType);
    ASSERT_EQ(peers.size(), 4u);
    EXPECT_EQ(peers[0], (DiscoveredPeer{"Desk", {"10.0.0.7"}, 5000, "BBBB", std::nullopt}));
    EXPECT_EQ(peers[2], (DiscoveredPeer{"Desk", {"10.0.0.8"}, 5000, "BBBB", std::nullopt}));
    EXPECT_EQ(peers[3].port, 5009);

    // The first way falls silent and goes; a flood of claimed ways keeps only a few.
    q.now += 6'000;
    q.beacon.prune();
    peers = q.beacon.peers(kType);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].host(), "10.0.0.8");
    for (int port = 6000; port < 6010; ++port) {
        q.beacon.receiveDatagram(
            bytesOf(R"({"c":1,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":)" + std::to_string(port) + "}"),
            QHostAddress("10.0.0.66"), 53318);
    }
    // BBBB has two ways left and ten more are claimed, twelve in all, so this holds only while the
    // limit is twelve or less. The three ways kept further up need it to be at least three.
    EXPECT_EQ(q.beacon.peers(kType).size(), LanBeacon::kMaxWaysPerDevice);
}

TEST(LanBeaconTest, PruneDropsPeersSilentForMoreThanFifteenSeconds) {
    Quiet q;
    q.join();
    q.beacon.receiveDatagram(bytesOf(R"({"c":1,"fp":"OLD","sv":"_ostrel-sync._tcp","sp":5000})"),
                             QHostAddress("10.0.0.7"), 53318);
    q.now += 2'000;
    q.beacon.receiveDatagram(bytesOf(R"({"c":1,"fp":"NEW","sv":"_ostrel-sync._tcp","sp":5000})"),
                             QHostAddress("10.0.0.8"), 53318);
    q.now += 14'000;  // OLD: 16 s, NEW: 14 s
    // Forgets the lists sent on receipt, so that what follows comes from prune alone. The list
    // owed by the join cannot mix in, because this test never runs the event loop.
    q.lists.clear();
    q.beacon.prune();
    ASSERT_EQ(q.beacon.peers(kType).size(), 1u);
    EXPECT_EQ(q.beacon.peers(kType)[0].fingerprint, "NEW");
    // One list for the whole prune, sent before the call returns.
    ASSERT_EQ(q.lists.size(), 1u);
    EXPECT_EQ(q.lists[0].size(), 1u);
    q.lists.clear();
    q.beacon.prune();  // nothing lost: nothing sent
    EXPECT_TRUE(q.lists.empty());
}

TEST(LanBeaconTest, LeavingDropsThePeersAndSendsTheEmptyList) {
    Quiet q;
    q.join();
    q.beacon.receiveDatagram(bytesOf(R"({"c":1,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":5000})"),
                             QHostAddress("10.0.0.7"), 53318);
    q.lists.clear();
    q.beacon.leave(kType);
    // The empty list goes out on the existing stream during leave, so a listener learns that the
    // peers are gone without asking.
    ASSERT_EQ(q.lists.size(), 1u);
    EXPECT_TRUE(q.lists[0].empty());
    EXPECT_FALSE(q.beacon.isAdvertising());
    // With nothing joined the line is still complete JSON ending in a line feed, so whoever reads
    // it by lines needs no special case.
    EXPECT_EQ(q.beacon.registrationLine(), QByteArray("{\"c\":1,\"services\":[]}\n"));
}

TEST(LanBeaconTest, TwoOwnersOfOneTypeKeepTheirOwnJoins) {
    Quiet q;
    // The addresses of these two variables serve as owner keys; their values play no part.
    int first = 0;
    int second = 0;
    q.beacon.join({"Laptop", kOwnFp, kType, 4000, std::nullopt}, &first);
    q.beacon.join({"Laptop", kOwnFp, kType, 4001, std::nullopt}, &second);
    q.beacon.receiveDatagram(bytesOf(R"({"c":1,"fp":"BBBB","sv":"_ostrel-sync._tcp","sp":5000})"),
                             QHostAddress("10.0.0.7"), 53318);
    // While both joins stand, the later one is what the beacon advertises.
    EXPECT_NE(q.beacon.registrationLine().indexOf("\"sp\":4001"), -1);
    // The later owner leaves: the earlier one's port is sent again and the peers stay.
    q.beacon.leave(kType, &second);
    EXPECT_NE(q.beacon.registrationLine().indexOf("\"sp\":4000"), -1);
    EXPECT_EQ(q.beacon.peers(kType).size(), 1u);
    EXPECT_TRUE(q.beacon.isAdvertising());
    // Leaving twice changes nothing; the last owner's leave ends the type.
    q.beacon.leave(kType, &second);
    // The repeated leave finds no join of this owner and must not fall back on removing the first
    // owner's, which would take the peer with it.
    EXPECT_EQ(q.beacon.peers(kType).size(), 1u);
    q.beacon.leave(kType, &first);
    EXPECT_TRUE(q.beacon.peers(kType).empty());
    EXPECT_FALSE(q.beacon.isAdvertising());
}

TEST(LanBeaconTest, ProbesAreAnsweredWithEveryAdvertisementButNotOurOwn) {
    Quiet q;
    q.join(std::string("T"));
    q.beacon.join({"Laptop", kOwnFp, "_ostrel._tcp", 4002, std::nullopt});
    // Port 0 would mean that the beacon has no UDP socket, and the probes below would go nowhere.
    ASSERT_NE(q.beacon.udpPort(), 0);
    QUdpSocket asker;
    ASSERT_TRUE(asker.bind(QHostAddress::LocalHost, 0));
    const QHostAddress beacon(QHostAddress::LocalHost);
    // Carries the beacon's own fingerprint and must draw no answer. Each answered probe brings one
    // datagram per joined type, so two types and one foreign probe make two answers; answering
    // this one as well would make four.
    asker.writeDatagram(QByteArray(R"({"c":1,"fp":"AAAA-1111","ask":true})"), beacon, q.beacon.udpPort());
    asker.writeDatagram(QByteArray(R"({"c":1,"fp":"BBBB","ask":true})"), beacon, q.beacon.udpPort());
    std::vector<QByteArray> answers;
    ASSERT_TRUE(pumpUntil([&] {
        while (asker.hasPendingDatagrams()) answers.push_back(asker.receiveDatagram().data());
        return answers.size() >= 2;
    }));
    // The wait above stops at the second answer. Pumping a little longer lets a surplus one
    // arrive, which the exact count then catches.
    pumpEvents(50ms);
    while (asker.hasPendingDatagrams()) answers.push_back(asker.receiveDatagram().data());
    ASSERT_EQ(answers.size(), 2u);
    // Compared byte for byte, so the order of the keys counts. The answers follow the order of the
    // joins, and tg is left out entirely for the type joined without a tag.
    EXPECT_EQ(answers[0], QByteArray(R"({"c":1,"fp":"AAAA-1111","nm":"Laptop","sv":"_ostrel-sync._tcp","sp":4000,)"
                                     R"("tg":"T","ask":false})"));
    EXPECT_EQ(answers[1], QByteArray(R"({"c":1,"fp":"AAAA-1111","nm":"Laptop","sv":"_ostrel._tcp","sp":4002,)"
                                     R"("ask":false})"));
}

// Every line logged while it lives, with every debug category switched on.
class LogCapture {
public:
    LogCapture() {
        // The list is static and outlives each capture, so lines from an earlier one are dropped
        // first.
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        // Qt takes a plain function pointer here, which a lambda that captures cannot become. That
        // is why the lines go to a static member, and why only one capture should live at a time.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
            s_lines.push_back(line);
        });
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static std::vector<QString>& lines() { return s_lines; }

private:
    static inline std::vector<QString> s_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST(LanBeaconTest, DatagramsAreNotLoggedAndNoLineNamesAFingerprintOrTag) {
    // Declared before the beacon, so that lines logged while it is built and joined are captured
    // too.
    const LogCapture log;
    Quiet q;
    q.join(std::string("T"));
    ASSERT_NE(q.beacon.udpPort(), 0);
    for (const QString& line : LogCapture::lines()) {
        EXPECT_FALSE(line.contains(QString::fromLatin1(kOwnFp)) || line.contains(QStringLiteral("tag"))) << line.toStdString();
    }
    // Lines from the set-up are allowed as long as they name nothing private. From here on the
    // list has to stay empty.
    LogCapture::lines().clear();

    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    const QHostAddress beacon(QHostAddress::LocalHost);
    peer.writeDatagram(QByteArray(R"({"c":1,"fp":"BBBB","ask":true})"), beacon, q.beacon.udpPort());
    peer.writeDatagram(QByteArray(R"({"c":1,"fp":"BBBB","nm":"Desk","sv":"_ostrel-sync._tcp","sp":4100,"tg":"T"})"),
                       beacon, q.beacon.udpPort());
    // Waits for proof that both datagrams were handled: an answer to the probe and a list holding
    // the peer. Without it an empty log could just mean that nothing had arrived yet.
    ASSERT_TRUE(pumpUntil([&] { return peer.hasPendingDatagrams() && !q.lists.empty() && !q.lists.back().empty(); }));
    // The message after << is built only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::lines().front().toStdString();
}

TEST(LanBeaconTest, TheRegistrationServerWaitsForTheLineFeedAndAnswersOnce) {
    Quiet q;
    q.join();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, q.beacon.registrationPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(R"({"c":1,"services":[{"sv":"_ostrel-sync._tcp","fp":"BBBB","nm":"Desk","sp":5000}]})");
    client.flush();
    pumpEvents(50ms);
    // The JSON is complete but the line is not: without its line feed the server must neither act
    // nor answer.
    EXPECT_TRUE(q.beacon.peers(kType).empty());
    // The leading line feed ends the first line. The second line comes in the same write and has
    // to be ignored, so CCCC never appears among the peers.
    client.write("\n{\"c\":1,\"services\":[{\"sv\":\"_ostrel-sync._tcp\",\"fp\":\"CCCC\",\"sp\":1}]}\n");
    QByteArray reply;
    ASSERT_TRUE(pumpUntil([&] {
        // A reply may come in pieces, so it is gathered until its line feed or until the server
        // hangs up.
        reply += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState || reply.endsWith('\n');
    }));
    EXPECT_EQ(reply, q.beacon.registrationLine());
    const auto peers = q.beacon.peers(kType);
    ASSERT_EQ(peers.size(), 1u);
    // The registration names no address; the host is the one the connection came from.
    EXPECT_EQ(peers[0], (DiscoveredPeer{"Desk", {"127.0.0.1"}, 5000, "BBBB", std::nullopt}));
}

TEST(LanBeaconTest, TheRegistrationServerCutsOffLongLinesAndSlowClients) {
    Quiet q([](LanBeacon::Config& c) { c.registrationServeTimeout = 100ms; });
    q.join();
    QTcpSocket talker;
    talker.connectToHost(QHostAddress::LocalHost, q.beacon.registrationPort());
    ASSERT_TRUE(talker.waitForConnected(5000));
    // Ten bytes over the limit and no line feed, so there is never a line to accept.
    talker.write(QByteArray(static_cast<qsizetype>(LanBeacon::kMaxRegistrationLineBytes) + 10, ' '));
    // Sends nothing at all, so only the serve timeout can end this connection.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, q.beacon.registrationPort());
    ASSERT_TRUE(silent.waitForConnected(5000));
    // However long a busy machine takes to get to the server's 100 ms: the wait ends as
    // soon as both are cut off.
    EXPECT_TRUE(pumpUntil([&] {
        return talker.state() == QAbstractSocket::UnconnectedState &&
               silent.state() == QAbstractSocket::UnconnectedState;
    }));
    // Both are dropped without the registration line: a client that never completes a valid line
    // gets no reply.
    EXPECT_TRUE(talker.readAll().isEmpty());
    EXPECT_TRUE(silent.readAll().isEmpty());
}

TEST(LanBeaconTest, ATcpSweepExchangesRegistrationsBothWays) {
    // Both beacons dial the same registration port; the first binds it, the second only
    // sweeps 127.0.0.0/24, where the first answers at every address.
    const quint16 port = freeTcpPort();
    const auto tune = [port](LanBeacon::Config& c) { c.registrationPort = port; };
    Quiet a(tune);
    a.join();
    Quiet b([&](LanBeacon::Config& c) {
        tune(c);
        // Stands in for the machine's real interfaces, so the sweep stays on loopback and skips
        // only 127.0.0.2.
        c.localAddresses = [] { return std::vector<QHostAddress>{QHostAddress("127.0.0.2")}; };
    });
    b.beacon.join({"Desk", "BBBB", kType, 5000, std::nullopt});
    ASSERT_EQ(a.beacon.registrationPort(), port);
    // Port 0: the bind failed because A holds the port. The beacon still has to be able to dial
    // out.
    ASSERT_EQ(b.beacon.registrationPort(), 0);
    test::runTask(b.beacon.tcpSweep());
    // B has its replies when the sweep ends, but A records B in its own event loop, so that side
    // is waited for.
    ASSERT_TRUE(pumpUntil([&] { return !a.beacon.peers(kType).empty(); }));
    EXPECT_EQ(a.beacon.peers(kType)[0].fingerprint, "BBBB");
    EXPECT_EQ(a.beacon.peers(kType)[0].port, 5000);
    // A answers at every loopback address: each is a way of its own, a few of them kept.
    const std::vector<DiscoveredPeer> ways = b.beacon.peers(kType);
    ASSERT_FALSE(ways.empty());
    EXPECT_LE(ways.size(), LanBeacon::kMaxWaysPerDevice);
    // Taken by value so that the host can be checked and cleared; the rest of the entry is then
    // compared whole.
    for (DiscoveredPeer heard : ways) {
        ASSERT_EQ(heard.hosts.size(), 1u);
        EXPECT_TRUE(heard.host().starts_with("127.0.0.")) << heard.host();
        heard.hosts.clear();
        EXPECT_EQ(heard, (DiscoveredPeer{"Laptop", {}, 4000, kOwnFp, std::nullopt}));
    }
}

TEST(LanBeaconTest, PeersFromRegistrationsAgeEvenWhenTheUdpPortIsTaken) {
    QUdpSocket squatter;
    ASSERT_TRUE(squatter.bind(QHostAddress::AnyIPv4, 0));
    const quint16 taken = squatter.localPort();
    Quiet q([&](LanBeacon::Config& c) {
        c.udpPort = taken;
        c.runTimers = true;
    });
    q.join();
    // Port 0 shows that the UDP bind failed. Pruning must run regardless, since peers also arrive
    // through TCP registrations.
    EXPECT_EQ(q.beacon.udpPort(), 0);
    EXPECT_TRUE(q.beacon.isPruning());
}

TEST(LanBeaconTest, SweepTargetsAreTheOther253HostsOfEachIpv4Slash24) {
    const auto targets = LanBeacon::sweepTargets(
        {QHostAddress("192.168.1.20"), QHostAddress("fe80::1"), QHostAddress("2001:db8::5"), QHostAddress("10.1.2.254")});
    // The two IPv6 addresses add no targets.
    ASSERT_EQ(targets.size(), 2u * 253u);
    EXPECT_EQ(targets.front(), QHostAddress("192.168.1.1"));
    // Before the gap, index n is host n+1; after .20 is skipped it is n+2, so index 19 is .21 and
    // index 252 is .254.
    EXPECT_EQ(targets[18], QHostAddress("192.168.1.19"));
    EXPECT_EQ(targets[19], QHostAddress("192.168.1.21"));
    EXPECT_EQ(targets[252], QHostAddress("192.168.1.254"));
    EXPECT_EQ(targets[253], QHostAddress("10.1.2.1"));
    // Here the skipped address is the last host, .254, so the block ends at .253.
    EXPECT_EQ(targets.back(), QHostAddress("10.1.2.253"));
}

}  // namespace
}  // namespace ostrel::link
