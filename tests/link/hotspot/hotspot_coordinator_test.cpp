/*
 * Tests how two nearby devices settle on a shared hotspot: which one hosts, which one joins, and
 * when neither works. The fixture joins a real proximity channel to fake radios and a fake clock,
 * and a scripted service stands in for the system's hotspot calls. Each run starts a bring-up,
 * lets it reach its wait, optionally delivers a beacon, and then moves the clock far enough for
 * the wait to end. The roles returned and the recorded service calls together show what was
 * decided.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/default_crypto_backend.h"
#include "link/hotspot/hotspot_coordinator.h"
#include "tests/link/ble/fake_ble.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/fake_timers.h"

namespace ostrel::link {
namespace {

using testing::FakeAir;
using testing::FakeDevice;
using test::FakeTimers;

// Notes each method name in order. "host" echoes its arguments, as if the hotspot came up exactly
// as asked, and methods not named here, such as the permission request, answer true.
struct ScriptedService final : HotspotService {
    bool canHost = false;
    bool joins = false;
    std::vector<std::string> calls;
    QCoro::Task<HotspotReply> invoke(std::string method, std::map<std::string, std::string> arguments) override {
        calls.push_back(method);
        if (method == "canHost") co_return canHost;
        if (method == "join") co_return joins;
        if (method == "host") co_return arguments;
        co_return true;
    }
};

// The fingerprints differ in their first digit, 1 < 5 < 9, which puts this device between the two
// peers.
constexpr const char* kOwn = "5555-0000-0000-0000";
constexpr const char* kPeerAfter = "9999-0000-0000-0000";
constexpr const char* kPeerBefore = "1111-0000-0000-0000";

struct CoordinatorFixture : ::testing::Test {
    CoordinatorFixture() { test::ensureQtApplication(); }

    // Runs one bring-up to its end and returns the role; meanwhile is called while the bring-up is
    // under way. A run that does not finish fails the expectation and then reads as failed.
    HotspotRole run(HotspotCoordinator& coordinator, ProximityBeacon peer, std::function<void()> meanwhile = {}) {
        auto role = std::make_shared<std::optional<HotspotRole>>();
        // The lambda captures nothing and takes everything as parameters, because parameters are
        // kept in the coroutine's frame while captures would go with the temporary lambda. The
        // shared role keeps the result's place alive even if the coroutine outlasts this call.
        [](HotspotCoordinator& c, BleProximityChannel& ch, ProximityBeacon p, decltype(role) out) -> QCoro::Task<void> {
            auto bringing = c.bringUp(ch, p);
            out->emplace(co_await bringing);
        }(coordinator, channel, std::move(peer), role);
        // Lets the bring-up get as far as its wait first, so that a beacon emitted by meanwhile
        // finds it listening.
        test::pumpEvents();
        if (meanwhile) meanwhile();
        timers.advance(std::chrono::milliseconds(20'000));
        EXPECT_TRUE(testing::pumpUntil([&] { return role->has_value(); }));
        return role->value_or(HotspotRole::failed);
    }
    HotspotCredentials accountHotspot() { return HotspotCredentials::forAccount(account, backend); }

    // The order of these members matters: the device refers to the air, and the channel refers to
    // the device's radios and the backend and is built from the account, so each has to come
    // before what uses it.
    crypto::DefaultCryptoBackend backend;
    FakeAir air;
    FakeDevice me{air, "me"};
    FakeTimers timers;
    Bytes account = toBytes("the account");
    BleProximityChannel channel{me.central, me.peripheral, backend, proximityCredentialsKey(account, backend)};
};

TEST_F(CoordinatorFixture, OnTheDesktopEveryAttemptFails) {
    // Made without a service, which is the desktop's case.
    PlatformHotspot desktop;
    HotspotCoordinator coordinator(desktop, kOwn, account, backend, timers.delay());
    EXPECT_EQ(run(coordinator, {kPeerAfter, false, std::nullopt, false}), HotspotRole::failed);
    // The peer hosts; its credentials arrive, but joining answers no.
    EXPECT_EQ(run(coordinator, {kPeerAfter, true, std::nullopt, true},
                  [&] { emit channel.beaconSeen(ProximityBeacon{kPeerAfter, true, std::nullopt, false}.withCredentials(accountHotspot())); }),
              HotspotRole::failed);
    // Asked to host directly, the coordinator throws instead of returning a role.
    EXPECT_THROW(test::runTask(coordinator.host(channel)), HotspotMissingError);
}

TEST_F(CoordinatorFixture, JoinsOnlyTheAccountsOwnHotspot) {
    auto service = std::make_shared<ScriptedService>();
    // Joining would succeed if it were asked for, so a failed role below means that it was not.
    service->joins = true;
    PlatformHotspot hotspot(service);
    HotspotCoordinator coordinator(hotspot, kOwn, account, backend, timers.delay());
    const ProximityBeacon peer{kPeerAfter, true, std::nullopt, true};

    // Nothing comes within the wait.
    EXPECT_EQ(run(coordinator, peer.clone()), HotspotRole::failed);
    // A beacon under the peer's fingerprint offering some other hotspot is not joined.
    const HotspotCredentials lure{"Free-WiFi", crypto::SecureBytes(toBytes("letmein123"))};
    EXPECT_EQ(run(coordinator, peer.clone(),
                  [&] { emit channel.beaconSeen(peer.withCredentials(lure.clone())); }),
              HotspotRole::failed);
    // Counted after both failed runs: the foreign hotspot was turned down before the service was
    // asked at all.
    EXPECT_EQ(std::count(service->calls.begin(), service->calls.end(), "join"), 0);
    // The account's own hotspot is.
    EXPECT_EQ(run(coordinator, peer.clone(), [&] { emit channel.beaconSeen(peer.withCredentials(accountHotspot())); }),
              HotspotRole::joined);
}

TEST_F(CoordinatorFixture, TheSmallerFingerprintHostsAndAnnouncesSealedCredentials) {
    auto service = std::make_shared<ScriptedService>();
    service->canHost = true;
    PlatformHotspot hotspot(service);
    HotspotCoordinator coordinator(hotspot, kOwn, account, backend, timers.delay());
    EXPECT_EQ(run(coordinator, {kPeerAfter, true, std::nullopt, false}), HotspotRole::host);
    // The exact order counts: permission is requested after the ability to host is known and
    // before hosting starts.
    EXPECT_EQ(service->calls, (std::vector<std::string>{"canHost", "requestPermission", "host"}));
    EXPECT_TRUE(channel.isServing());
    ASSERT_TRUE(me.peripheral.advertising);
    // Reads the advertisement back as another device would; it says that credentials can be
    // fetched over the link.
    const auto announced = proximityBeaconOf({"me", std::nullopt, 0, {}, me.peripheral.advertising->manufacturerData});
    ASSERT_TRUE(announced);
    EXPECT_TRUE(announced->credentialsOverGatt);

    // Against a smaller fingerprint this device joins instead.
    service->calls.clear();
    // 1111 is smaller than 5555, so the peer is to host although this device still could. No
    // credentials arrive, so the wait runs out and the role is failed.
    EXPECT_EQ(run(coordinator, {kPeerBefore, true, std::nullopt, true}), HotspotRole::failed);
    EXPECT_EQ(std::count(service->calls.begin(), service->calls.end(), "host"), 0);
}

}  // namespace
}  // namespace ostrel::link
