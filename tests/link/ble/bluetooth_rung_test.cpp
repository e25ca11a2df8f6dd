/*
 * Runs the Bluetooth rung against a fake gateway, where a link can come from an inbound "pair"
 * handler or from dialling scanned devices. Each test starts run(), which goes as far as its first
 * wait, then plays the other side and collects the result.
 */
#include <gtest/gtest.h>

#include "link/ble/bluetooth_rung.h"

#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::FakeTimers;

TEST(BluetoothRungTest, AnInboundPairLinkWinsAndItsCleanUpRemovesTheHandler) {
    testing::FakeGateway gateway;
    FakeTimers timers;
    BluetoothRung rung(gateway, BluetoothRung::kLimit, timers.delay());
    LadderDisposal disposal;
    auto running = rung.run(disposal);
    EXPECT_EQ(gateway.starts, 1);
    ASSERT_TRUE(gateway.handlers.count("pair"));
    // Plays a peer dialling in by calling the registered handler directly.
    gateway.handlers["pair"](testing::makeLink().near);
    auto link = runTask(std::move(running));
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->iConnected);
    // Winning does not remove the handler; that is left to the link's cleanUp(), which removes by
    // purpose name and so takes the replacement below as well.
    EXPECT_TRUE(gateway.handlers.count("pair"));
    gateway.registerHandler("pair", [](std::unique_ptr<MessageChannel>) {});  // someone else's, by now
    runTask(link->cleanUp());
    EXPECT_FALSE(gateway.handlers.count("pair"));
}

TEST(BluetoothRungTest, TheDevicesOfAScanAreDialledInTurnUntilOneAnswers) {
    testing::FakeGateway gateway;
    FakeTimers timers;
    BluetoothRung rung(gateway, BluetoothRung::kLimit, timers.delay());
    LadderDisposal disposal;
    auto running = rung.run(disposal);
    gateway.scan({"D1", "D2", "D3"});
    EXPECT_EQ(gateway.dialled, (std::vector<std::string>{"D1/pair"}));
    // A refusal moves the rung on to D2. D2 accepts, so D3 is not dialled.
    gateway.answers["D1"].complete(false);
    gateway.answers["D2"].complete(true);
    auto link = runTask(std::move(running));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->iConnected);
    EXPECT_EQ(gateway.dialled, (std::vector<std::string>{"D1/pair", "D2/pair"}));
}

TEST(BluetoothRungTest, NothingWithinFortySecondsGivesNothingAndRemovesTheHandler) {
    testing::FakeGateway gateway;
    FakeTimers timers;
    BluetoothRung rung(gateway, BluetoothRung::kLimit, timers.delay());
    LadderDisposal disposal;
    auto running = rung.run(disposal);
    timers.advance(39'999ms);
    EXPECT_TRUE(gateway.handlers.count("pair"));
    // 39,999 + 1 = 40,000 ms reaches the limit exactly; one millisecond earlier the handler was
    // still registered.
    timers.advance(1ms);
    EXPECT_FALSE(runTask(std::move(running)));
    EXPECT_FALSE(gateway.handlers.count("pair"));
}

}  // namespace
}  // namespace ostrel::link
