/*
 * Drives the two Bluetooth halves of QR pairing, the scanning side and the advertising side,
 * without a radio or real waiting. A test starts the task, feeds it reports or a start result,
 * moves the fake clock past a limit, and then runs the task to its end to look at the outcome. The
 * limits are pinned to the millisecond by stopping 1 ms short and checking that nothing has
 * happened yet.
 */
#include <gtest/gtest.h>

#include "link/ble/qr_bluetooth.h"

#include "link/link_error.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/memory_channel.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using test::FakeTimers;

// Records the ids it is asked to connect to, in order, and answers with one end of an in-memory
// channel; the tests look at the choice, not at the traffic.
struct FakeScanner final : QrScanner {
    bool scanning = false;
    std::vector<std::string> connected;
    void start() override { scanning = true; }
    void stop() override { scanning = false; }
    QCoro::Task<std::unique_ptr<MessageChannel>> connectTo(GatewayDevice device) override {
        connected.push_back(device.id);
        co_return std::move(test::makeMemoryChannelPair().first);
    }
    void report(std::vector<GatewayDevice> devices) { emit devicesFound(devices); }
};

// The coroutine uses this object's members through its whole run, so a Scan must outlive the task
// that run returns. A LinkError becomes failure; done is set on success and on that failure alike.
struct Scan {
    FakeTimers timers;
    FakeScanner scanner;
    std::optional<std::string> failure;
    bool done = false;

    QCoro::Task<void> run(std::optional<std::string> token) {
        try {
            auto connecting = connectQrBluetooth(scanner, std::move(token), timers.delay());
            auto channel = co_await connecting;
        } catch (const LinkError& e) {
            failure = e.what();
        }
        done = true;
    }
};

TEST(QrBluetoothTest, TheStrongestDeviceIsChosenTwoSecondsAfterTheFirstReport) {
    Scan s;
    auto running = s.run(std::string("tok123"));
    EXPECT_TRUE(s.scanner.scanning);
    s.scanner.report({{"weak", "other", -70}});
    s.timers.advance(1'000ms);
    // This report comes 1 s into the window and does not restart it: 1000 + 999 + 1 ms is 2 s from
    // the first report. Of the two devices at -50, the one listed first wins.
    s.scanner.report({{"strong", "", -50}, {"equal", "", -50}});
    s.timers.advance(999ms);
    EXPECT_TRUE(s.scanner.connected.empty());
    s.timers.advance(1ms);
    test::runTask(std::move(running));
    EXPECT_EQ(s.scanner.connected, std::vector<std::string>{"strong"});
    EXPECT_FALSE(s.scanner.scanning);
    EXPECT_FALSE(s.failure);
}

TEST(QrBluetoothTest, ADeviceNamedAsTheTokenIsChosenAtOnceEvenIfWeaker) {
    Scan s;
    auto running = s.run(std::string("tok123"));
    // The clock is not advanced here, so the match on the name has to end the wait by itself, at
    // -90 against -40.
    s.scanner.report({{"strong", "", -40}, {"shower", "tok123", -90}});
    test::runTask(std::move(running));
    EXPECT_EQ(s.scanner.connected, std::vector<std::string>{"shower"});
}

TEST(QrBluetoothTest, NothingFoundFailsAfterFifteenSeconds) {
    Scan s;
    auto running = s.run(std::nullopt);
    s.timers.advance(14'999ms);
    EXPECT_FALSE(s.done);
    s.timers.advance(1ms);
    test::runTask(std::move(running));
    EXPECT_EQ(s.failure, kQrNotFound);
    EXPECT_FALSE(s.scanner.scanning);
}

// Copies of a Completer share one outcome, so a test can decide the start through its own copy.
// The disposed flag lives in the test because the advertiser itself is given away.
struct FakeAdvertiser final : QrAdvertiser {
    Completer<bool> started;
    bool* disposed;
    explicit FakeAdvertiser(bool* d) : disposed(d) {}
    QCoro::Task<void> start(std::string) override {
        auto waiting = started;
        if (!co_await waiting) throw LinkError("cannot advertise");
    }
    void dispose() override { *disposed = true; }
};

TEST(QrBluetoothTest, AnAdvertiserThatDoesNotStartInFiveSecondsIsDisposed) {
    FakeTimers timers;
    bool disposed = false;
    auto advertiser = std::make_unique<FakeAdvertiser>(&disposed);
    // Taken before the move, since afterwards the test no longer has the advertiser to reach it
    // through.
    Completer<bool> lateStart = advertiser->started;
    auto advertising = advertiseQrBluetooth(std::move(advertiser), "tok", timers.delay());
    timers.advance(5'000ms);
    EXPECT_EQ(test::runTask(std::move(advertising)), nullptr);
    EXPECT_TRUE(disposed);
    lateStart.complete(true);  // too late: nobody is waiting for it

    bool secondDisposed = false;
    auto second = std::make_unique<FakeAdvertiser>(&secondDisposed);
    // Completed before start is even called, so the start succeeds without the clock moving.
    second->started.complete(true);
    EXPECT_NE(test::runTask(advertiseQrBluetooth(std::move(second), "tok", timers.delay())), nullptr);
    EXPECT_FALSE(secondDisposed);
}

}  // namespace
}  // namespace ostrel::link
