/*
 * Tests the pieces that sit directly on the radio: the waits for the adapter, the scanner, the
 * packet size rules and the advertiser. The waits start running as soon as they are called, so a
 * test can leave one suspended, change the adapter state or advance the fake timers, and check the
 * result on the next line. Scanner tests inject advertisements straight into the fake central and
 * compare the lists it emits. State set before a call decides whether it fails at once or waits.
 */
#include <gtest/gtest.h>

#include "link/ble/ble_advertiser.h"
#include "link/ble/ble_central_channel.h"
#include "link/ble/ble_ids.h"
#include "link/ble/ble_radio.h"
#include "link/ble/ble_scanner.h"
#include "tests/link/ble/fake_ble.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using testing::FakeAir;
using testing::FakeCentral;
using testing::FakePeripheral;
using test::FakeTimers;

// Outcome of a watched task. Done with an empty error means success; done stays false while the
// task is suspended.
struct TaskState {
    bool done = false;
    std::string error;
};

// Runs a task in the background and records how it ended. Callers drop the returned task, which
// does not cancel the coroutine: both parameters are held by value in its frame, and the shared
// state stays valid for whichever side finishes last.
template <typename T>
QCoro::Task<void> watch(QCoro::Task<T> task, std::shared_ptr<TaskState> state) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        state->error = e.what();
    }
    state->done = true;
}

TEST(BleRadioTest, WaitFollowsTheAdapterState) {
    test::ensureQtApplication();
    FakeAir air;
    FakeCentral central(air, "me");
    FakeTimers timers;

    central.setStateQuietly(BleAdapterState::poweredOff);
    auto off = std::make_shared<TaskState>();
    watch(waitForRadio(central, timers.delay()), off);
    EXPECT_TRUE(off->done);  // at once, no clock moved
    EXPECT_EQ(off->error, "Bluetooth is off (state=poweredOff)");

    central.setStateQuietly(BleAdapterState::unknown);
    auto unknown = std::make_shared<TaskState>();
    watch(waitForRadio(central, timers.delay()), unknown);
    // One second short of the 15 s limit, so the wait must still be open.
    timers.advance(std::chrono::milliseconds(14'000));
    EXPECT_FALSE(unknown->done);
    central.setState(BleAdapterState::unauthorized);  // ignored
    EXPECT_FALSE(unknown->done);
    central.setState(BleAdapterState::poweredOn);
    EXPECT_TRUE(unknown->done);
    EXPECT_EQ(unknown->error, "");

    central.setStateQuietly(BleAdapterState::unknown);
    auto late = std::make_shared<TaskState>();
    watch(waitForRadio(central, timers.delay()), late);
    // Exactly the limit: no state change came, so the wait fails with a timeout instead of an
    // adapter error.
    timers.advance(std::chrono::milliseconds(15'000));
    EXPECT_TRUE(late->done);
    EXPECT_EQ(late->error, "waiting for Bluetooth timed out");

    central.setStateQuietly(BleAdapterState::unknown);
    auto wentOff = std::make_shared<TaskState>();
    watch(waitForRadio(central, timers.delay()), wentOff);
    // Losing the adapter during the wait ends it at once. The text differs from the one for an
    // adapter that was already off when the wait began, so both wordings are pinned.
    central.setState(BleAdapterState::unsupported);
    EXPECT_EQ(wentOff->error, "Bluetooth off (state=unsupported)");
}

TEST(BleRadioTest, PoweredOnGivesAnUnknownStateTwoSeconds) {
    test::ensureQtApplication();
    FakeAir air;
    FakeCentral central(air, "me");
    FakeTimers timers;
    // This coroutine lambda captures by reference, and the captures live in the closure rather
    // than in the frame. It is therefore a named local that outlasts each question it starts.
    auto ask = [&](std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<void> {
        auto asking = bluetoothPoweredOn(central, timers.delay());
        answer->emplace(co_await asking);
    };
    auto on = std::make_shared<std::optional<bool>>();
    ask(on);
    EXPECT_EQ(*on, true);

    central.setStateQuietly(BleAdapterState::unknown);
    auto settles = std::make_shared<std::optional<bool>>();
    ask(settles);
    // An unknown state is not taken as off straight away; the answer stays open until the state
    // settles or 2 s pass.
    EXPECT_FALSE(settles->has_value());
    central.setState(BleAdapterState::poweredOn);
    EXPECT_EQ(*settles, true);

    central.setStateQuietly(BleAdapterState::unknown);
    auto stays = std::make_shared<std::optional<bool>>();
    ask(stays);
    // When the 2 s run out the answer is a plain false. Unlike waitForRadio, this question does
    // not fail with a timeout.
    timers.advance(std::chrono::milliseconds(2'000));
    EXPECT_EQ(*stays, false);
}

// A wait on a completer ends at the limit without leaving anything waiting on it, so a
// radio state that never comes holds no frame.
TEST(BleRadioTest, AWaitWithinALimitLeavesTheCompleterWhicheverWayItEnds) {
    test::ensureQtApplication();
    FakeTimers timers;
    Completer<int> inTime;
    auto answering = completedWithinLimit(inTime, std::chrono::milliseconds(2'000), timers.delay(), "answering");
    // Completed before the loop runs, so the limit plays no part and the value comes through.
    inTime.complete(7);
    EXPECT_EQ(test::runTask(std::move(answering)), 7);

    Completer<int> never;
    auto waiting = completedWithinLimit(never, std::chrono::milliseconds(2'000), timers.delay(), "answering");
    // The wait has registered itself already, though nothing has run the task yet. After the
    // timeout the count must drop back to 0, or the completer would keep a finished wait.
    EXPECT_EQ(never.waiterCount(), 1u);
    timers.advance(std::chrono::milliseconds(2'000));
    EXPECT_EQ(testing::messageOf([&] { test::runTask(std::move(waiting)); }), "answering timed out");
    EXPECT_EQ(never.waiterCount(), 0u);
}

// A central on its own: no peripheral is in the air, so what it sees is exactly what a test hands
// to it.
struct ScannerFixture : ::testing::Test {
    ScannerFixture() { test::ensureQtApplication(); }
    FakeAir air;
    FakeCentral central{air, "me"};
    FakeTimers timers;
    std::vector<std::vector<BleDiscovery>> lists;

    // An advertisement that carries the service id by which the scanner recognises its own
    // devices. The last field, the manufacturer data, stays empty.
    BleAdvertisementEvent ours(std::string id, std::optional<std::string> name, int rssi) {
        return {std::move(id), std::move(name), rssi, {BleIds::service}, {}};
    }
};

TEST_F(ScannerFixture, ListsOurDevicesInFirstSightingOrder) {
    BleScanner scanner(central, timers.delay());
    QObject::connect(&scanner, &BleScanner::peers, [&](const auto& list) { lists.push_back(list); });
    test::runTask(scanner.start());
    EXPECT_TRUE(central.scanning);

    central.see(ours("a", "Alice's laptop", -70));
    central.see(ours("b", std::nullopt, -60));
    central.see(ours("a", "", -40));                                   // keeps its name, new RSSI
    central.see({"speaker", std::string("Speaker"), -30, {"0000180f-0000-1000-8000-00805f9b34fb"}, {}});  // not ours
    // Four advertisements but three lists: "a", "b" and "a" again each emit one, and the speaker
    // emits none.
    ASSERT_EQ(lists.size(), 3u);
    // The later sighting of "a" updates its RSSI from -70 to -40 without moving it behind "b", and
    // its empty name does not replace the known one.
    const std::vector<BleDiscovery> expected{{"Alice's laptop", "a", -40}, {BleScanner::kUnnamed, "b", -60}};
    EXPECT_EQ(lists.back(), expected);

    // Starting again while scanning neither restarts discovery nor waits for the radio.
    central.setStateQuietly(BleAdapterState::poweredOff);
    // The adapter is off here, so this start would fail if it asked for the radio again.
    test::runTask(scanner.start());
    EXPECT_EQ(central.scanStarts, 1);
    central.setStateQuietly(BleAdapterState::poweredOn);

    test::runTask(scanner.stop());
    EXPECT_FALSE(central.scanning);
    EXPECT_EQ(lists.size(), 3u);  // no empty list
    test::runTask(scanner.start());
    central.see(ours("a", std::nullopt, -45));
    // A new scan forgets the earlier one: "b" is gone, and "a" is unnamed because its name came
    // from the first scan.
    EXPECT_EQ(lists.back(), (std::vector<BleDiscovery>{{BleScanner::kUnnamed, "a", -45}}));
}

TEST_F(ScannerFixture, PoweredOffFailsAtOnceAndLeavesItIdle) {
    central.setStateQuietly(BleAdapterState::poweredOff);
    BleScanner scanner(central, timers.delay());
    auto state = std::make_shared<TaskState>();
    watch(scanner.start(), state);
    // Done without advancing the timers, so a known off state does not use up the waiting limit.
    EXPECT_TRUE(state->done);
    EXPECT_EQ(state->error, "Bluetooth is off (state=poweredOff)");
    EXPECT_FALSE(scanner.isScanning());
    EXPECT_FALSE(central.scanning);
}

TEST_F(ScannerFixture, DiscoveryIsSharedBetweenConsumers) {
    BleScanner first(central, timers.delay());
    BleScanner second(central, timers.delay());
    test::runTask(first.start());
    // A different service id on the same central still counts as a second user of one discovery,
    // which ends when the last user stops.
    test::runTask(second.start(BleIds::qrDiscovery));
    test::runTask(second.stop());
    EXPECT_TRUE(central.scanning) << "one consumer's stop ended another's scan";
    test::runTask(first.stop());
    EXPECT_FALSE(central.scanning);
}

TEST(BlePacketSizeTest, ReportedSizesWin) {
    // Write lengths: what the platform reports, the floor only when it reports none.
    EXPECT_EQ(packetSizeForWriteLength(20), 20);
    EXPECT_EQ(packetSizeForWriteLength(10), 10);
    // A reported length below 2 is raised to 2, while 10 above is kept as it is. A length of 0
    // counts as not reported and gives 19.
    EXPECT_EQ(packetSizeForWriteLength(1), 2);
    EXPECT_EQ(packetSizeForWriteLength(0), 19);
    // ATT MTUs less their header.
    EXPECT_EQ(packetSizeForMtu(23), 20);
    // The ATT header takes 3 bytes, so 185 - 3 = 182. An MTU of 4 would leave 1, which the lower
    // bound raises to 2.
    EXPECT_EQ(packetSizeForMtu(185), 182);
    EXPECT_EQ(packetSizeForMtu(18), 15);
    EXPECT_EQ(packetSizeForMtu(4), 2);
}

TEST(BleAdvertiserTest, AFailedStartIsNotReportedAsStartedLater) {
    test::ensureQtApplication();
    FakeAir air;
    FakePeripheral peripheral(air, "me");
    BleAdvertiser advertiser(peripheral);
    // The fake peripheral does not report connections yet, so starting fails. The second attempt
    // has to fail in the same way rather than return early as if the first had worked.
    EXPECT_THROW(test::runTask(advertiser.start()), BleUnsupportedError);
    EXPECT_FALSE(advertiser.isStarted());
    EXPECT_THROW(test::runTask(advertiser.start()), BleUnsupportedError);
    EXPECT_FALSE(peripheral.advertising);

    // With connections reported, the same advertiser can start after its failures, and a single
    // service shows that they left none behind.
    peripheral.followsConnections = true;
    test::runTask(advertiser.start(std::nullopt, std::string("Laptop")));
    EXPECT_TRUE(advertiser.isStarted());
    ASSERT_TRUE(peripheral.advertising);
    EXPECT_EQ(peripheral.advertising->serviceUuids, std::vector<std::string>{BleIds::service});
    ASSERT_EQ(peripheral.services.size(), 1u);
    test::runTask(advertiser.stop());
    EXPECT_FALSE(peripheral.advertising);
    EXPECT_TRUE(peripheral.services.empty());
}

}  // namespace
}  // namespace ostrel::link
