/*
 * Checks how LanRendezvous merges the peers of its two sources, DNS-SD and the beacon, and how it
 * listens, dials and hands over connections. Peer lists are set by hand with setDnsSdPeers and
 * setBeaconPeers, and dials go to real TCP servers on loopback. Binding and the pause between
 * attempts are replaced by the fixture, so failures can be ordered and retries cost no time. A
 * dial starts from an entry of peers(), and reportDial tells the rendezvous afterwards whether the
 * way it used proved to be the peer.
 */
#include <gtest/gtest.h>

#include "link/lan/lan_rendezvous.h"

#include <QTcpServer>

#include <array>
#include <cstring>

#include "tests/link/link_test_support.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
using test::runTask;
using testing::ChannelRecorder;

constexpr const char* kType = "_ostrel-pair._tcp";

// Each rendezvous made here keeps a pointer to this beacon and callbacks that capture the fixture.
// The fixture therefore has to be declared first, outlive them and stay where it is.
struct Fixture {
    LanBeacon beacon{LanBeacon::loopbackOnly()};
    int binds = 0;
    // How many of the coming binds fail. It counts down with each failure, so a test can set it
    // again between starts.
    int failingBinds = 0;
    std::vector<std::chrono::milliseconds> pauses;

    std::unique_ptr<LanRendezvous> make(std::string fingerprint) {
        return std::make_unique<LanRendezvous>(options(fingerprint), config());
    }
    static RendezvousOptions options(const std::string& fingerprint) {
        return RendezvousOptions{std::nullopt, "Device " + fingerprint, fingerprint, kType};
    }
    LanRendezvous::Config config() {
        LanRendezvous::Config config;
        config.beacon = &beacon;
        config.dnsSd = false;
        // Notes the pause and returns without waiting, so the tests can check how long the retries
        // would have paused.
        config.delay = [this](std::chrono::milliseconds ms) -> QCoro::Task<void> {
            pauses.push_back(ms);
            co_return;
        };
        config.bindListener = [this]() -> QCoro::Task<std::unique_ptr<LanListener>> {
            // Counted before the failure is decided, so binds is the number of attempts and not of
            // listeners made.
            ++binds;
            if (failingBinds > 0) {
                --failingBinds;
                throw LinkError("address in use");
            }
            co_return co_await LanListener::bind();
        };
        return config;
    }
};

TEST(LanRendezvousTest, BothPathsMergeIntoOnePeerPerFingerprint) {
    const std::vector<DiscoveredPeer> dnsSd = {
        {"Desk", {"192.168.1.20", "fe80::1"}, 5000, "BBBB", std::nullopt},
        {"", {"192.168.1.30"}, 5100, "CCCC", std::nullopt},
        {"Printer", {"192.168.1.40"}, 6000, std::nullopt, std::nullopt},
    };
    const std::vector<DiscoveredPeer> beacon = {
        {"", {"10.0.0.5"}, 5001, "BBBB", "T"},
        {"Tablet", {"192.168.1.30"}, 5100, "CCCC", std::nullopt},
        {"Phone", {"192.168.1.40"}, 6000, "DDDD", std::nullopt},
    };
    // BBBB is known to both: its DNS-SD name and hosts stay in front, the beacon's host is
    // appended, and port and tag come from the beacon. CCCC has the same host in both lists and
    // keeps it once.
    const auto merged = LanRendezvous::merge(dnsSd, beacon);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0], (DiscoveredPeer{"Desk", {"192.168.1.20", "fe80::1", "10.0.0.5"}, 5001, "BBBB", "T"}));
    EXPECT_EQ(merged[1].displayName, "Tablet");  // an empty name gives way
    EXPECT_EQ(merged[1].hosts, std::vector<std::string>{"192.168.1.30"});
    // Without a fingerprint the first host and the port make up the id. DDDD has the same host and
    // port but is not joined with it, as nothing shows that the two are one device.
    EXPECT_EQ(LanRendezvous::idOf(merged[2]), "192.168.1.40:6000");
    EXPECT_EQ(LanRendezvous::idOf(merged[3]), "DDDD");  // the same device by beacon is another peer

    Fixture f;
    auto r = f.make("AAAA");
    std::vector<std::vector<RendezvousPeer>> lists;
    QObject::connect(r.get(), &Rendezvous::peersChanged, r.get(),
                     [&](const std::vector<RendezvousPeer>& p) { lists.push_back(p); });
    r->setDnsSdPeers(dnsSd);
    r->setBeaconPeers(beacon);
    // Each source that is set emits one merged list, so the second holds the peers of both.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.back(), (std::vector<RendezvousPeer>{{"BBBB", "BBBB"},
                                                         {"CCCC", "CCCC"},
                                                         {"192.168.1.40:6000", std::nullopt},
                                                         {"DDDD", "DDDD"}}));
}

TEST(LanRendezvousTest, StartBindsOnceAndARestartAdvertisesTheNewPort) {
    Fixture f;
    auto r = f.make("AAAA");
    runTask(r->start());
    // A second start while running must neither bind again nor change the port.
    runTask(r->start());
    EXPECT_EQ(f.binds, 1);
    EXPECT_TRUE(r->isStarted());
    const int first = r->port();
    // The beacon has to advertise the port that the listener really got, since others dial what
    // they read there.
    EXPECT_NE(f.beacon.registrationLine().indexOf(QStringLiteral("\"sp\":%1").arg(first).toUtf8()), -1);
    runTask(r->stop());
    EXPECT_FALSE(r->isStarted());
    EXPECT_EQ(r->port(), 0);
    EXPECT_FALSE(f.beacon.isAdvertising());
    runTask(r->start());
    // Stop gives up the listener, so this start binds a new one. The port may differ, which is why
    // it is read again below.
    EXPECT_EQ(f.binds, 2);
    EXPECT_NE(f.beacon.registrationLine().indexOf(QStringLiteral("\"sp\":%1").arg(r->port()).toUtf8()), -1);
    runTask(r->stop());
}

TEST(LanRendezvousTest, AListenerThatCannotBindIsTriedThreeTimesThenTheRendezvousStops) {
    Fixture f;
    f.failingBinds = 3;
    auto r = f.make("AAAA");
    // The LinkError from the bind does not come out of start. The caller learns of the failure
    // from isStarted.
    runTask(r->start());
    EXPECT_EQ(f.binds, 3);
    // Three attempts have two pauses between them; none follows the last.
    EXPECT_EQ(f.pauses, (std::vector<std::chrono::milliseconds>{400ms, 400ms}));
    EXPECT_FALSE(r->isStarted());
    EXPECT_FALSE(f.beacon.isAdvertising());
    // Two failures and then a success: the third attempt still counts, and the earlier defeat does
    // not block a new start.
    f.failingBinds = 2;
    runTask(r->start());
    EXPECT_TRUE(r->isStarted());
    EXPECT_NE(r->port(), 0);
    runTask(r->stop());
}

TEST(LanRendezvousTest, DiallingAPeerNoLongerListedMakesNoConnection) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    int accepted = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++accepted;
            s->deleteLater();
        }
    });
    Fixture f;
    auto r = f.make("AAAA");
    r->setBeaconPeers({{"Desk", {"127.0.0.1"}, server.serverPort(), "BBBB", std::nullopt}});
    // A copy taken while the peer is listed, as a caller might still hold it after the list has
    // changed.
    const RendezvousPeer old = r->peers().at(0);
    r->setBeaconPeers({});  // pruned
    EXPECT_EQ(runTask(r->dial(old)), nullptr);
    // The server counts connections in the event loop, so a wrong one needs this time to show up.
    test::pumpEvents(30ms);
    EXPECT_EQ(accepted, 0);
}

// The rendezvous goes (sync stopped, the network changed) while one of its dials is under
// way: the connection still comes, and nothing of the rendezvous is read once it has gone
// (its memory is scribbled over here, so that a read shows).
TEST(LanRendezvousTest, ADialUnderWayWhenTheRendezvousGoesReadsNothingOfIt) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    Fixture f;
    // The object is built in storage that the test owns, so its memory can still be written to
    // after the destructor has run. With a unique_ptr it would have been freed.
    alignas(LanRendezvous) std::array<std::byte, sizeof(LanRendezvous)> storage{};
    auto* r = new (storage.data()) LanRendezvous(Fixture::options("AAAA"), f.config());
    r->setBeaconPeers({{"Desk", {"127.0.0.1"}, server.serverPort(), "BBBB", std::nullopt}});
    // A QCoro task runs at once up to its first suspension, so the dial is already under way when
    // the rendezvous is destroyed.
    QCoro::Task<std::unique_ptr<MessageChannel>> dialling = r->dial(r->peers().at(0));
    r->~LanRendezvous();
    std::memset(storage.data(), 0xA5, storage.size());
    // The task belongs to the caller and still delivers its channel. A coroutine that went back to
    // a member after its wait would meet the 0xA5 bytes.
    EXPECT_NE(runTask(std::move(dialling)), nullptr);
}

TEST(LanRendezvousTest, AnAnnouncementOfAnotherWayNeverTakesTheWayThatProvedToBeThePeer) {
    // The real device and a host that announces its fingerprint at another port.
    struct Server {
        QTcpServer server;
        int accepted = 0;
        // The handler captures this, so a Server has to stay where it was built.
        Server() {
            server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
            QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
                while (QTcpSocket* s = server.nextPendingConnection()) {
                    ++accepted;
                    s->deleteLater();
                }
            });
        }
        // Both servers give the same name, host and fingerprint. Only the port tells the two ways
        // apart.
        DiscoveredPeer way() { return {"Desk", {"127.0.0.1"}, server.serverPort(), "BBBB", std::nullopt}; }
    };
    Server real;
    Server spoof;
    const auto dialAndSettle = [](LanRendezvous& r) {
        auto channel = runTask(r.dial(r.peers().at(0)));
        EXPECT_NE(channel, nullptr);
        // The dial can finish before the server's newConnection handler has run; pumping lets the
        // counter catch up before it is read.
        test::pumpEvents(30ms);
    };

    Fixture f;
    auto r = f.make("AAAA");
    r->setBeaconPeers({real.way()});
    dialAndSettle(*r);
    ASSERT_EQ(real.accepted, 1);
    // Marks the way just dialled as proven, so later dials prefer it to others with the same
    // fingerprint.
    r->reportDial(r->peers().at(0), true);
    // The spoofed entry arrives later, and from the beacon too.
    r->setBeaconPeers({real.way(), spoof.way()});
    // Now DNS-SD names the other port too, and the merged entry has several ways. The proven one
    // must still be dialled.
    r->setDnsSdPeers({spoof.way()});
    dialAndSettle(*r);
    EXPECT_EQ(real.accepted, 2);
    EXPECT_EQ(spoof.accepted, 0);

    // Nothing proven yet and the spoofed way listed first: it is tried, fails to prove
    // itself, and the next dial tries the other way.
    auto fresh = f.make("AAAA");
    // A new rendezvous has no proven way, whatever the first one learned, so the order of the list
    // decides.
    fresh->setBeaconPeers({spoof.way(), real.way()});
    dialAndSettle(*fresh);
    EXPECT_EQ(spoof.accepted, 1);
    fresh->reportDial(fresh->peers().at(0), false);
    dialAndSettle(*fresh);
    // Two connections came from the first rendezvous and one from this one.
    EXPECT_EQ(real.accepted, 3);
    EXPECT_EQ(spoof.accepted, 1);
}

TEST(LanRendezvousTest, TwoRendezvousDialEachOtherAndExchangeAMessage) {
    Fixture f;
    auto a = f.make("AAAA");
    auto b = f.make("BBBB");
    runTask(a->start());
    runTask(b->start());
    std::unique_ptr<MessageChannel> accepted;
    QObject::connect(a.get(), &Rendezvous::incoming, a.get(),
                     [&](MessageChannel* channel) { accepted.reset(channel); });
    b->setBeaconPeers({{"Device AAAA", {"127.0.0.1"}, a->port(), "AAAA", std::nullopt}});
    auto dialled = runTask(b->dial(b->peers().at(0)));
    ASSERT_NE(dialled, nullptr);
    // The dialling side can be ready before the accepting side has emitted its channel, so the
    // test waits for it before attaching the recorder.
    ASSERT_TRUE(pumpUntil([&] { return accepted != nullptr; }));
    ChannelRecorder onA(*accepted);
    runTask(dialled->send({"hello", {1, 2, 3}}));
    ASSERT_TRUE(onA.waitForMessages(1));
    EXPECT_EQ(onA.messages[0].type, "hello");
    runTask(a->stop());
    runTask(b->stop());
}

TEST(LanRendezvousTest, AConnectionNobodyTakesIsClosedAtOnce) {
    Fixture f;
    auto a = f.make("AAAA");  // dials only: nobody listens for its connections
    auto b = f.make("BBBB");
    runTask(a->start());
    b->setBeaconPeers({{"Device AAAA", {"127.0.0.1"}, a->port(), "AAAA", std::nullopt}});
    auto dialled = runTask(b->dial(b->peers().at(0)));
    // The dial itself succeeds, because the connection is accepted first and closed afterwards.
    ASSERT_NE(dialled, nullptr);
    ChannelRecorder onB(*dialled);
    // With no receiver for incoming, no one would own the channel, so the accepting side ends it
    // and the dialler sees the end.
    EXPECT_TRUE(onB.waitForEnd(2000));
    runTask(a->stop());
}

TEST(LanRendezvousTest, ThePlatformFactoryMakesAStoppedLanRendezvous) {
    const RendezvousOptions options{std::string("tag"), "Laptop", "AAAA", kType};
    auto made = platformRendezvousFactory(options);
    auto* lan = dynamic_cast<LanRendezvous*>(made.get());
    ASSERT_NE(lan, nullptr);
    // The factory only builds: start has to be called before anything listens or is advertised.
    EXPECT_FALSE(lan->isStarted());
    EXPECT_EQ(lan->options().accountTag, "tag");
    EXPECT_EQ(lan->options().fingerprint, "AAAA");
    EXPECT_EQ(lan->options().serviceType, kType);
}

}  // namespace
}  // namespace ostrel::link
