/*
 * Exercises the proximity channel, which advertises a beacon, serves sealed hotspot credentials
 * and reads those of other devices. A test advertises on both sides, sweeps the air so that
 * scanning centrals see the beacons, and pumps the event loop while the guest connects and reads.
 * Whether the credentials open depends on the key derived from the account name. Counters on the
 * fake radio show how often a read or a connect was tried.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/default_crypto_backend.h"
#include "link/ble/ble_ids.h"
#include "link/ble/ble_proximity_channel.h"
#include "link/ble/ble_scanner.h"
#include "tests/link/ble/fake_ble.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/fake_timers.h"

namespace ostrel::link {
namespace {

using testing::FakeAir;
using testing::FakeDevice;
using testing::pumpUntil;

// One reported beacon, reduced to what the tests compare. A beacon can be reported without
// credentials, so being seen and being read are kept apart.
struct Seen {
    std::string fingerprint;
    bool withCredentials = false;
};

// Devices of one account (and a stranger) with a proximity channel each.
struct ProximityFixture : ::testing::Test {
    ProximityFixture() { test::ensureQtApplication(); }

    // Its waits end when the test moves `timers`: a read left hanging never resumes in a
    // later test.
    std::unique_ptr<BleProximityChannel> channelFor(FakeDevice& device, const std::string& account) {
        // The key comes from the account name alone, so two channels made with the same name can
        // open each other's credentials and a different name gives a stranger.
        auto channel = std::make_unique<BleProximityChannel>(
            device.central, device.peripheral, backend, proximityCredentialsKey(toBytes(account), backend),
            timers.delay());
        return channel;
    }
    // Records sightings in order, while `read` keeps the latest beacon that carried credentials.
    // The signal passes a const reference, so the beacon is cloned to outlast the call.
    void follow(BleProximityChannel& channel) {
        QObject::connect(&channel, &BleProximityChannel::beaconSeen, [this](const ProximityBeacon& b) {
            seen.push_back({b.fingerprint, b.credentials.has_value()});
            if (b.credentials) read = b.clone();
        });
    }
    static ProximityBeacon beacon(std::string fingerprint) { return {std::move(fingerprint), true, std::nullopt, false}; }
    static HotspotCredentials hotspot() { return {"Ostrel-abc123", crypto::SecureBytes(toBytes("0123456789abcdef"))}; }

    crypto::DefaultCryptoBackend backend;
    test::FakeTimers timers;
    FakeAir air;
    FakeDevice phone{air, "phone"};
    FakeDevice laptop{air, "laptop"};
    std::vector<Seen> seen;
    std::optional<ProximityBeacon> read;
};

TEST_F(ProximityFixture, AnAccountDeviceReadsTheSealedCredentialsOnce) {
    auto host = channelFor(phone, "account");
    auto guest = channelFor(laptop, "account");
    follow(*guest);
    test::runTask(host->advertise(beacon("AAAA-0000-0000-0001").withCredentials(hotspot())));
    // The guest has to advertise too: nothing else in the test starts its scan, and the sweep
    // passes over a central that is not scanning.
    test::runTask(guest->advertise(beacon("BBBB-0000-0000-0002")));
    EXPECT_TRUE(host->isServing());
    EXPECT_TRUE(host->isAdvertising());
    // The advertisement itself holds no passphrase.
    const Bytes& ad = phone.peripheral.advertising->manufacturerData.at(0).data;
    EXPECT_EQ(std::search(ad.begin(), ad.end(), hotspot().passphrase.bytes().begin(), hotspot().passphrase.bytes().end()),
              ad.end());

    air.sweep();
    ASSERT_TRUE(pumpUntil([&] { return read.has_value(); }));
    EXPECT_EQ(read->fingerprint, "AAAA-0000-0000-0001");
    EXPECT_EQ(*read->credentials, hotspot());
    EXPECT_TRUE(laptop.central.scanning) << "the scan resumes after the read";
    air.sweep();
    test::pumpEvents();
    // The second sweep shows the same beacon again, yet the count stays at 1 because the first
    // read succeeded.
    EXPECT_EQ(laptop.central.reads, 1) << "a device read once is not read again";

    test::runTask(host->stop());
    EXPECT_FALSE(phone.peripheral.advertising);
    EXPECT_TRUE(phone.peripheral.services.empty());
}

TEST_F(ProximityFixture, AStrangerNeitherReadsNorIsBelieved) {
    auto host = channelFor(phone, "account");
    auto stranger = channelFor(laptop, "another account");
    follow(*stranger);
    test::runTask(host->advertise(beacon("AAAA-0000-0000-0001").withCredentials(hotspot())));
    test::runTask(stranger->advertise(beacon("CCCC-0000-0000-0003")));
    air.sweep();
    test::pumpEvents();
    // The stranger does fetch the sealed value, as the count shows. Its own key fails to open it,
    // so the beacon is reported without credentials.
    EXPECT_EQ(laptop.central.reads, 1);
    EXPECT_FALSE(read) << "credentials sealed for another account were taken";
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen[0].withCredentials);
    // A failed read is tried again at the next sighting.
    air.sweep();
    test::pumpEvents();
    // Unlike a successful read, a failed one is not remembered, so the second sweep takes the
    // count from 1 to 2.
    EXPECT_EQ(laptop.central.reads, 2);
}

TEST_F(ProximityFixture, OneReadAtATime) {
    FakeDevice other{air, "tablet"};
    auto first = channelFor(phone, "account");
    auto second = channelFor(other, "account");
    auto guest = channelFor(laptop, "account");
    test::runTask(first->advertise(beacon("AAAA-0000-0000-0001").withCredentials(hotspot())));
    test::runTask(second->advertise(beacon("DDDD-0000-0000-0004").withCredentials(hotspot())));
    test::runTask(guest->advertise(beacon("BBBB-0000-0000-0002")));
    // A second user of the same central. Reading credentials pauses the channel's own scan, and
    // this one has to keep discovery running meanwhile.
    BleScanner dataScan(laptop.central);
    test::runTask(dataScan.start());
    // Keeps the first read in flight, so the second host is sighted while it is still running. The
    // single sweep delivers both beacons, and one connect attempt is expected.
    laptop.central.hangConnect = true;
    air.sweep();
    test::pumpEvents();
    EXPECT_EQ(laptop.central.connectAttempts, 1);
    EXPECT_TRUE(laptop.central.scanning) << "a credentials read ended the data scan";
}

// A read whose connect hangs ends at the connect's limit, which may pass long after the
// channel, and the radio it read through, have gone: the channel lets go of the device as
// it goes, and the late end of the read touches neither.
TEST_F(ProximityFixture, AReadThatOutlivesItsChannelTouchesNeitherItNorItsRadio) {
    auto host = channelFor(phone, "account");
    test::runTask(host->advertise(beacon("AAAA-0000-0000-0001").withCredentials(hotspot())));
    for (const bool radioGoes : {false, true}) {
        // Each round uses a new device name. The first round keeps the radio alive after the
        // channel has gone, and the second destroys it as well.
        auto tablet = std::make_unique<FakeDevice>(air, radioGoes ? "tablet" : "watch");
        auto guest = channelFor(*tablet, "account");
        test::runTask(guest->advertise(beacon("BBBB-0000-0000-0002")));
        tablet->central.hangConnect = true;
        air.sweep();
        test::pumpEvents();
        ASSERT_EQ(tablet->central.connectAttempts, 1) << radioGoes;
        // Taken before the channel goes, so that a scan restarted by the late end of the read
        // would show as a higher count.
        const int scanStarts = tablet->central.scanStarts;
        // The channel refers to the device's central, so it has to be destroyed before the device.
        // Its destructor is expected to disconnect at once, without the loop turning.
        guest.reset();
        EXPECT_EQ(tablet->central.disconnects, std::vector<std::string>{"phone"}) << radioGoes;
        if (radioGoes) tablet.reset();
        // Reaches the connect limit after the channel, and in the second round the radio, are
        // gone. This is the moment when a stale pointer would be used.
        timers.advance(BleProximityChannel::kConnectLimit);
        test::pumpEvents();
        if (tablet) {
            EXPECT_EQ(tablet->central.disconnects.size(), 1u);
            EXPECT_EQ(tablet->central.scanStarts, scanStarts);
        }
    }
}

TEST_F(ProximityFixture, ReadRequestsAnswerFromTheirOffset) {
    auto host = channelFor(phone, "account");
    test::runTask(host->advertise(beacon("AAAA-0000-0000-0001").withCredentials(hotspot())));
    // Asks as a central would, from offset 0, to get the whole sealed value for comparison. The id
    // "x" belongs to no device in the air, and the host answers it all the same.
    const Bytes whole = test::runTask(
        [](testing::FakePeripheral& p) -> QCoro::Task<Bytes> { co_return co_await p.deliverRead("x", BleIds::credentialsCharacteristic, 0); }(
            phone.peripheral));
    // Makes sure that offset 20 falls inside the value; a shorter one would make the slice below
    // meaningless.
    ASSERT_GT(whole.size(), 20u);
    auto at = [&](std::size_t offset) {
        Completer<Bytes> answer = phone.peripheral.deliverRead("x", BleIds::credentialsCharacteristic, offset);
        return test::runTask([](Completer<Bytes> a) -> QCoro::Task<Bytes> { co_return co_await a; }(answer));
    };
    // An offset skips that many bytes: of a 60-byte value, offset 20 would return the last 40. At
    // the end or past it the answer is empty, not an error.
    EXPECT_EQ(at(20), Bytes(whole.begin() + 20, whole.end()));
    EXPECT_TRUE(at(whole.size()).empty());
    EXPECT_TRUE(at(whole.size() + 5).empty());
}

}  // namespace
}  // namespace ostrel::link
