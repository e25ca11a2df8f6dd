/*
 * Checks that a presence merges links from the rendezvous and links handed to a gateway purpose
 * into one incoming signal. The tests push links in by hand, by emitting the fake rendezvous's
 * signal or calling a registered handler, and drive dialling through scan lists whose answers they
 * complete later. Holding an answer back lets a second list or a stop fall in the middle of a
 * dial.
 */
#include <gtest/gtest.h>

#include "link/rendezvous/presence.h"

#include <map>

#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using test::runTask;
using testing::FakeGateway;
using testing::Link;
using testing::makeLink;

// Nothing here suspends, so start and stop finish at once. Links come out only when a test emits
// incoming, since dial yields a null channel and peers an empty list.
struct FakeRendezvous final : Rendezvous {
    bool started = false;
    int starts = 0;
    QCoro::Task<void> start() override {
        started = true;
        ++starts;
        co_return;
    }
    QCoro::Task<void> stop() override {
        started = false;
        co_return;
    }
    bool isStarted() const override { return started; }
    QCoro::Task<std::unique_ptr<MessageChannel>> dial(RendezvousPeer) override {
        co_return std::unique_ptr<MessageChannel>();
    }
    std::vector<RendezvousPeer> peers() const override { return {}; }
};

// gateway and rendezvous are declared before presence because its initializer uses both, and
// members are built in declaration order.
struct Pairing {
    FakeGateway gateway;
    std::shared_ptr<FakeRendezvous> rendezvous = std::make_shared<FakeRendezvous>();
    PairingPresence presence{gateway, rendezvous};
    std::vector<std::pair<std::unique_ptr<MessageChannel>, bool>> received;

    Pairing() {
        // The signal carries a raw pointer; the slot becomes its owner by wrapping it, so each
        // emitted channel is freed with received.
        QObject::connect(&presence, &PairingPresence::incoming, &presence,
                         [this](MessageChannel* c, bool iConnected) { received.emplace_back(c, iConnected); });
    }
};

TEST(PairingPresenceTest, LinksFromEveryWayArriveAsOneStream) {
    Pairing p;
    runTask(p.presence.start());
    runTask(p.presence.start());
    EXPECT_EQ(p.rendezvous->starts, 1);
    EXPECT_TRUE(p.presence.isHealthy());
    Link lan = makeLink();
    emit p.rendezvous->incoming(lan.near.release());
    Link ble = makeLink();
    // Stops the test here if the purpose is missing, rather than calling a handler that was never
    // registered.
    ASSERT_TRUE(p.gateway.handlers.count("pair"));
    p.gateway.handlers["pair"](std::move(ble.near));
    ASSERT_EQ(p.received.size(), 2u);
    EXPECT_FALSE(p.received[0].second);
    EXPECT_FALSE(p.received[1].second);
    p.rendezvous->started = false;  // stopped by someone else
    EXPECT_FALSE(p.presence.isHealthy());
    // Put back so that the next unhealthy answer is owed to stop() and not to this outside change.
    p.rendezvous->started = true;
    runTask(p.presence.stop());
    EXPECT_FALSE(p.presence.isHealthy());
    EXPECT_FALSE(p.gateway.handlers.count("pair"));
}

TEST(PairingPresenceTest, TwoQuickListsDialADeviceOnceAndAFailedOneAgainLater) {
    Pairing p;
    runTask(p.presence.start());
    p.gateway.scan({"D1", "D2"});
    // D1 is still being dialled for the first list, so this repeat must not add a second dial.
    p.gateway.scan({"D1"});
    EXPECT_EQ(p.gateway.dialled, (std::vector<std::string>{"D1/pair"}));
    p.gateway.answers["D1"].complete(false);  // the first list goes on with D2
    EXPECT_EQ(p.gateway.dialled, (std::vector<std::string>{"D1/pair", "D2/pair"}));
    // D1 failed earlier and may be tried again, even while the dial to D2 has no answer yet.
    p.gateway.scan({"D1"});
    EXPECT_EQ(p.gateway.dialled.back(), "D1/pair");
    p.gateway.answers["D1"].complete(true);
    ASSERT_EQ(p.received.size(), 1u);
    EXPECT_TRUE(p.received[0].second);
    runTask(p.presence.stop());
}

TEST(PairingPresenceTest, ADialThatSucceedsAfterStopIsClosed) {
    Pairing p;
    runTask(p.presence.start());
    p.gateway.scan({"D1"});
    runTask(p.presence.stop());
    // The dial began before the stop and succeeds after it, so the presence must close the channel
    // itself instead of announcing it.
    p.gateway.answers["D1"].complete(true);
    EXPECT_TRUE(p.received.empty());
    ASSERT_EQ(p.gateway.farEnds.size(), 1u);
    test::pumpEvents();
    EXPECT_FALSE(p.gateway.farEnds[0]->isOpen());
}

TEST(PairingPresenceTest, ADeviceThatCanAdvertiseOnlyWaitsToBeDialled) {
    Pairing p;
    p.gateway.advertiser = true;
    runTask(p.presence.start());
    p.gateway.scan({"D1"});
    EXPECT_TRUE(p.gateway.dialled.empty());
}

TEST(SharingPresenceTest, TheRendezvousAndTheSharePurposeFeedOneStream) {
    FakeGateway gateway;
    auto rendezvous = std::make_shared<FakeRendezvous>();
    SharingPresence presence(gateway, rendezvous);
    std::vector<std::unique_ptr<MessageChannel>> received;
    QObject::connect(&presence, &SharingPresence::incoming, &presence,
                     [&](MessageChannel* c) { received.emplace_back(c); });
    runTask(presence.start());
    EXPECT_TRUE(rendezvous->started);
    Link lan = makeLink();
    emit rendezvous->incoming(lan.near.release());
    ASSERT_TRUE(gateway.handlers.count("share"));
    gateway.handlers["share"](makeLink().near);
    EXPECT_EQ(received.size(), 2u);
    // The pairing presence dials on such a list; the sharing one must not.
    gateway.scan({"D1"});
    EXPECT_TRUE(gateway.dialled.empty());
    runTask(presence.dispose());
    EXPECT_FALSE(rendezvous->started);
    EXPECT_FALSE(gateway.handlers.count("share"));
}

}  // namespace
}  // namespace ostrel::link
