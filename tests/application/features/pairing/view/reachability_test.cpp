// How this device can be reached, as the panel under the add-device screen tells it:
// "Checking…" until the first look, then Bluetooth changes at once and network changes
// at the next three-second look.
#include <gtest/gtest.h>

#include "application/features/pairing/view/reachability.h"
#include "application/features/pairing/view/reachability_panel.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/application/features/pairing/view/fake_bluetooth_power.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// Checks Reachability and the panel that shows it against a fake radio and a hand-moved clock. The
// first look waits for the request to switch Bluetooth on; after that, radio changes arrive as
// they happen, while the network is looked up again on a timer. make hands out an object whose
// address check points back into this fixture, so the fixture must outlive it.
struct Fixture {
    std::shared_ptr<FakeBluetoothPower> bluetooth = std::make_shared<FakeBluetoothPower>();
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    bool lan = false;

    std::shared_ptr<Reachability> make() {
        return std::make_shared<Reachability>(
            Reachability::Inputs{.bluetooth = bluetooth, .hasUsableAddress = [this] { return lan; }, .timers = timers});
    }
};

TEST(ReachabilityPanel, ChecksUntilTheFirstLookThenFollowsBluetoothAtOnceAndTheNetworkEveryThreeSeconds) {
    qtApp();
    Fixture f;
    // Holds the switch-on request open until the test completes it, which keeps the panel in its
    // checking state.
    f.bluetooth->enableGate = Completer<bool>();
    ReachabilityPanel panel(f.make());
    WidgetDriver::show(panel, QSize(380, 140));
    // Nothing is told while the radio is still being switched on.
    f.bluetooth->switchTo(true);
    EXPECT_EQ(panel.wifiStatus(), ReachabilityPanel::kChecking);
    EXPECT_EQ(panel.bluetoothStatus(), ReachabilityPanel::kChecking);
    f.bluetooth->enableGate->complete(true);
    // Completing the gate updates the panel with no clock movement: Bluetooth was switched on
    // meanwhile, and lan is still false.
    EXPECT_EQ(panel.bluetoothStatus(), ReachabilityPanel::kAvailable);
    EXPECT_EQ(panel.wifiStatus(), ReachabilityPanel::kUnavailable);

    f.bluetooth->switchTo(false);
    EXPECT_EQ(panel.bluetoothStatus(), ReachabilityPanel::kUnavailable);

    f.lan = true;
    // One millisecond short of the interval: 2999 changes nothing, and 1 more makes 3000 and
    // triggers the look.
    f.timers->advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(panel.wifiStatus(), ReachabilityPanel::kUnavailable);
    f.timers->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(panel.wifiStatus(), ReachabilityPanel::kAvailable);
}

TEST(Reachability, AsksForTheRadioFirstAndReportsHotspotAndWifiDirectAsNeverReachable) {
    qtApp();
    Fixture f;
    f.bluetooth->enableSwitchesOn = true;
    f.lan = true;
    std::shared_ptr<Reachability> reachability = f.make();
    WidgetDriver::pump();
    EXPECT_EQ(f.bluetooth->enableRequests, 1);
    ASSERT_TRUE(reachability->state());
    // Bluetooth and the network are both up here, yet hotspot and Wi-Fi Direct still read false.
    EXPECT_EQ(*reachability->state(),
              (ReachabilityRecord{.bluetooth = true, .hotspot = false, .wifiDirect = false, .wifiLan = true}));
}

TEST(Reachability, StopsLookingOnceNobodyShowsIt) {
    qtApp();
    Fixture f;
    int reports = 0;
    {
        std::shared_ptr<Reachability> reachability = f.make();
        QObject::connect(reachability.get(), &Reachability::changed, [&] { ++reports; });
        WidgetDriver::pump();
    }
    // Compared with a noted count and not a fixed one, since the first look may itself have
    // reported.
    const int before = reports;
    f.lan = true;
    // Ten seconds would cover three looks at 3000 ms each, so a timer left running would see the
    // new address and report it.
    f.timers->advance(std::chrono::milliseconds(10'000));
    f.bluetooth->switchTo(true);
    EXPECT_EQ(reports, before);
}

}  // namespace
}  // namespace ostrel::test
