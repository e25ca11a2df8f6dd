// The beacon that keeps this device findable for pairing, and the rule for the incoming
// pairing sheet.
#include <gtest/gtest.h>

#include "application/features/pairing/controller/add_device_pairing_active.h"
#include "application/features/pairing/controller/incoming_pairing_watch.h"
#include "application/features/pairing/controller/presence_pairing_beacon.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/support/qt/run_task.h"

namespace ostrel {
namespace {

// A rendezvous without a network: start and stop only flip a flag, dialing gives a null channel
// and there are no peers. A test brings in a link by calling arrive.
class FakeRendezvous final : public link::Rendezvous {
public:
    QCoro::Task<void> start() override {
        started = true;
        co_return;
    }
    QCoro::Task<void> stop() override {
        started = false;
        co_return;
    }
    bool isStarted() const override { return started; }
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dial(link::RendezvousPeer) override {
        co_return std::unique_ptr<link::MessageChannel>();
    }
    std::vector<link::RendezvousPeer> peers() const override { return {}; }
    // The channel travels as a bare pointer, so the caller must have released it first; whoever
    // receives the signal takes it over.
    void arrive(link::MessageChannel* channel) { emit incoming(channel); }
    bool started = false;
};

class PairingBeaconTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApplication(); }

    // The callables read the fixture's fields when they are called, not when this is built, so a
    // test can change an answer later. They hold this, so a beacon must not outlive the fixture.
    PresencePairingBeacon::Inputs inputs() {
        PresencePairingBeacon::Inputs in;
        in.discoverable = [this] { return discoverable; };
        in.masterSession = [this] { return master; };
        in.identity = [this]() -> QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> {
            co_return std::shared_ptr<const link::DeviceIdentity>(identity);
        };
        in.makeRendezvous = [this](const link::RendezvousOptions& options) {
            // One entry is added for each rendezvous built, so the size of serviceTypes tells how
            // many presences the beacon has brought up.
            serviceTypes.push_back(options.serviceType);
            auto made = std::make_unique<FakeRendezvous>();
            rendezvous = made.get();
            return std::unique_ptr<link::Rendezvous>(std::move(made));
        };
        in.gateway = [this]() -> link::PurposeGateway& { return gateway; };
        in.handle = [this](std::unique_ptr<link::MessageChannel> channel, bool) {
            handled.push_back(std::move(channel));
        };
        return in;
    }

    crypto::DefaultCryptoBackend backend;
    // Needs backend for its keys, so it must stay declared after it.
    std::shared_ptr<const link::DeviceIdentity> identity = std::make_shared<link::DeviceIdentity>(
        link::DeviceIdentity{backend.generateEd25519KeyPair(), backend.generateX25519KeyPair(), "Laptop", ""});
    bool discoverable = true;
    bool master = true;
    std::vector<std::string> serviceTypes;
    // The beacon's side owns the rendezvous; the QPointer turns null by itself once that object is
    // deleted.
    QPointer<FakeRendezvous> rendezvous;
    link::testing::FakeGateway gateway;
    std::vector<std::unique_ptr<link::MessageChannel>> handled;
};

TEST_F(PairingBeaconTest, RunsOnePresenceThatHandsItsLinksToTheController) {
    PresencePairingBeacon beacon(inputs());
    test::runTask(beacon.start());
    // The second start must find the presence already up: the list below still has a single
    // service type.
    test::runTask(beacon.start());
    EXPECT_EQ(serviceTypes, std::vector<std::string>{"_ostrel-pair._tcp"});
    EXPECT_TRUE(beacon.hasPresence());
    EXPECT_TRUE(beacon.isTimerRunning());
    ASSERT_TRUE(rendezvous);

    auto [near, far] = test::makeMemoryChannelPair();
    // The far end is given away here, while near stays in this scope and keeps the other side of
    // the pair open.
    rendezvous->arrive(far.release());
    EXPECT_EQ(handled.size(), 1u);

    // Someone stopped the rendezvous: the next check builds a new presence.
    test::runTask(rendezvous->stop());
    test::runTask(beacon.ensure());
    EXPECT_EQ(serviceTypes.size(), 2u);
    EXPECT_TRUE(beacon.hasPresence());

    test::runTask(beacon.stop());
    EXPECT_FALSE(beacon.hasPresence());
    EXPECT_FALSE(beacon.isTimerRunning());
    // After stop, a check must not bring the presence back, so the count stays at 2.
    test::runTask(beacon.ensure());
    EXPECT_EQ(serviceTypes.size(), 2u);
}

// Either condition alone is enough to keep the beacon down: hidden in a master session, then
// discoverable outside one. The list is not cleared between rounds, so it must stay empty through
// both.
TEST_F(PairingBeaconTest, BringsNothingUpWhenHiddenOrOutsideAMasterSession) {
    for (const auto& [isDiscoverable, isMaster] : {std::pair{false, true}, std::pair{true, false}}) {
        discoverable = isDiscoverable;
        master = isMaster;
        PresencePairingBeacon beacon(inputs());
        test::runTask(beacon.start());
        EXPECT_FALSE(beacon.hasPresence());
        EXPECT_TRUE(serviceTypes.empty());
        test::runTask(beacon.stop());
    }
}

TEST(IncomingPairingWatchTest, OpensOneSheetWhenACodeIsNeeded) {
    PairingStateHolder pairing;
    bool overlay = true;
    IncomingPairingWatch watch(pairing, [&] { return overlay; });
    int opened = 0;
    QObject::connect(&watch, &IncomingPairingWatch::openSheet, [&] { ++opened; });
    // Publishes a new state in which only the phase is set, which is what the watch reacts to.
    auto enter = [&](PairingPhase phase) {
        PairingState state;
        state.phase = phase;
        pairing.publish(state);
    };

    enter(PairingPhase::connecting);
    enter(PairingPhase::enterCode);
    EXPECT_EQ(opened, 1);
    enter(PairingPhase::enterCode);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(IncomingPairingWatch::closesSheet(PairingState{}));
    enter(PairingPhase::idle);
    // Still open: no second sheet.
    enter(PairingPhase::enterCode);
    // Going through idle does not free the watch. Until sheetClosed() is called it counts the
    // sheet as open, so the count stays at 1.
    EXPECT_EQ(opened, 1);
    watch.sheetClosed();
    enter(PairingPhase::idle);
    enter(PairingPhase::enterCode);
    EXPECT_EQ(opened, 2);
    watch.sheetClosed();

    // The Add-a-device screen shows the view itself; without an overlay nothing opens.
    enter(PairingPhase::idle);
    addDevicePairingActive().set(true);
    enter(PairingPhase::enterCode);
    // The flag is reached through a free function and not through the watch, so it is put back at
    // once; otherwise it would also hold back the sheet in the overlay case below.
    addDevicePairingActive().set(false);
    enter(PairingPhase::idle);
    overlay = false;
    enter(PairingPhase::enterCode);
    // One check covers both cases: the count is still 2 after the code phase came once with the
    // Add-a-device flag set and once without an overlay.
    EXPECT_EQ(opened, 2);
    for (PairingPhase phase : {PairingPhase::done, PairingPhase::failed}) {
        PairingState state;
        state.phase = phase;
        EXPECT_TRUE(IncomingPairingWatch::closesSheet(state));
    }
}

}  // namespace
}  // namespace ostrel
