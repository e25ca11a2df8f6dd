/*
 * Connects a laptop's central channel to a phone's advertiser through a simulated air, with no
 * radio involved. Tests steer the fakes with switches such as writeLength, hangConnect and
 * failWrites, then look at what was written and which peers were disconnected. Asynchronous calls
 * are run to their end by runTask, while pumpUntil waits for effects that arrive later through the
 * event loop. The phone's end of a connection shows up only as a signal, which the fixture stores
 * in accepted.
 */
#include <gtest/gtest.h>

#include "link/ble/ble_advertiser.h"
#include "link/ble/ble_central_channel.h"
#include "link/ble/ble_ids.h"
#include "link/ble/ble_radio.h"
#include "link/transport/channel_error.h"
#include "tests/link/ble/fake_ble.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/fake_timers.h"

namespace ostrel::link {
namespace {

using testing::FakeAir;
using testing::FakeDevice;
using testing::pumpUntil;

// A laptop (central) and a phone whose advertiser accepts.
struct ChannelFixture : ::testing::Test {
    // The advertiser is started before any test body runs, so a test can connect straight away.
    // Until the connection signal fires, accepted is null, hence the assertions on it before use.
    ChannelFixture() {
        test::ensureQtApplication();
        phone.peripheral.followsConnections = true;
        test::runTask(advertiser.start());
        QObject::connect(&advertiser, &BleAdvertiser::connection, [this](BlePeripheralChannel* c) { accepted = c; });
    }
    // Declaration order matters: the devices are built on the air and the advertiser on the
    // phone's peripheral, and destruction runs the other way round.
    FakeAir air;
    FakeDevice laptop{air, "laptop"};
    FakeDevice phone{air, "phone"};
    BleAdvertiser advertiser{phone.peripheral};
    // A QPointer turns null if the channel is deleted; the fixture does not own it.
    QPointer<BlePeripheralChannel> accepted;

};

struct Inbox {
    std::vector<WireMessage> messages;
    bool ended = false;
    // The slots are connected before listen(), because messages held back until then come out
    // through the signal and would otherwise be lost. They capture this, so an Inbox has to stay
    // where it is afterwards.
    void follow(MessageChannel& channel) {
        QObject::connect(&channel, &MessageChannel::messageReceived, [this](const WireMessage& m) { messages.push_back(m); });
        QObject::connect(&channel, &MessageChannel::incomingEnded, [this] { ended = true; });
        channel.listen();
    }
};

TEST_F(ChannelFixture, MessagesCrossBothWaysAndWaitForTheirReader) {
    laptop.central.writeLength = 20;
    auto central = test::runTask(BleCentralChannel::connect(laptop.central, "phone"));
    EXPECT_EQ(central->packetSize(), 20);
    // Encoded this is 306 bytes: five of type, a line feed and 300 of body. At 19 data bytes per
    // 20-byte packet it needs 17 packets.
    const WireMessage big{"hello", Bytes(300, 7)};
    test::runTask(central->send(big));
    for (const Bytes& packet : laptop.central.written) EXPECT_LE(packet.size(), 20u);
    ASSERT_TRUE(accepted);
    test::runTask(central->send({"second", {}}));

    // Both arrived before anyone listened.
    Inbox phoneInbox;
    phoneInbox.follow(*accepted);
    EXPECT_EQ(phoneInbox.messages, (std::vector<WireMessage>{big, {"second", {}}}));

    test::runTask(accepted->send({"reply", toBytes("yes")}));
    Inbox laptopInbox;
    laptopInbox.follow(*central);
    ASSERT_TRUE(pumpUntil([&] { return !laptopInbox.messages.empty(); }));
    EXPECT_EQ(laptopInbox.messages[0], (WireMessage{"reply", toBytes("yes")}));

    test::runTask(central->close());
    // Closing a closed channel must complete without an error.
    test::runTask(central->close());
    EXPECT_TRUE(laptopInbox.ended);
    try {
        test::runTask(central->send({"late", {}}));
        FAIL();
    } catch (const ChannelError& e) {
        EXPECT_STREQ(e.what(), "channel is closed");
    }
}

TEST_F(ChannelFixture, MissingPiecesFailTheConnectAndDisconnect) {
    struct Case {
        const char* name;
        std::vector<BleRemoteService> services;
        const char* error;
    };
    // The first peer lacks the service itself, while the others have it with one of its two
    // characteristics missing, so the errors differ.
    const Case cases[] = {
        {"no data service", {{"180f", {"2a19"}}}, "peer is not running Ostrel"},
        {"no toCentral", {{BleIds::service, {BleIds::toPeripheral}}}, BleCentralChannel::kMissingCharacteristicMessage},
        {"no toPeripheral", {{BleIds::service, {BleIds::toCentral}}}, BleCentralChannel::kMissingCharacteristicMessage},
    };
    for (const Case& c : cases) {
        laptop.central.servicesOverride = c.services;
        // Emptied for each case, so the check below sees exactly one disconnect per failed
        // connect.
        laptop.central.disconnects.clear();
        try {
            test::runTask(BleCentralChannel::connect(laptop.central, "phone"));
            ADD_FAILURE() << c.name;
        } catch (const BleStateError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
        // The link is already up when the services turn out wrong, so connect has to take it down
        // before it throws.
        EXPECT_EQ(laptop.central.disconnects, std::vector<std::string>{"phone"}) << c.name;
    }
}

TEST_F(ChannelFixture, ConnectGivesUpAfterTwentySeconds) {
    test::FakeTimers timers;
    laptop.central.hangConnect = true;
    std::string error;
    // Kept in a named variable because the coroutine uses the lambda's captures after it suspends,
    // so the lambda object must still exist then.
    auto dial = [&]() -> QCoro::Task<void> {
        try {
            auto connecting = BleCentralChannel::connect(laptop.central, "phone", timers.delay());
            co_await connecting;
        } catch (const BleTimeoutError& e) {
            error = e.what();
        }
    };
    // A QCoro task starts at once, so this runs up to the hanging connect and returns with the
    // timeout pending.
    dial();
    // One millisecond short of the limit nothing may have failed; the next advance reaches 20,000.
    timers.advance(std::chrono::milliseconds(19'999));
    EXPECT_EQ(error, "");
    timers.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pumpUntil([&] { return !error.empty(); }));
    EXPECT_EQ(error, "connecting timed out");
    EXPECT_EQ(laptop.central.disconnects, std::vector<std::string>{"phone"});
}

TEST_F(ChannelFixture, ADisconnectMidMessageDropsThePartialMessage) {
    auto central = test::runTask(BleCentralChannel::connect(laptop.central, "phone"));
    Inbox inbox;
    inbox.follow(*central);
    // The phone notifies the first packet of a long message, then the link drops.
    const auto packets = BleFraming::fragment({"long", Bytes(100, 1)}, 19);
    laptop.central.receive("phone", BleIds::toCentral, packets[0]);
    laptop.central.receive("someone-else", BleIds::toCentral, packets[1]);  // another link's packet
    laptop.central.dropLink("phone");
    EXPECT_FALSE(central->isOpen());
    EXPECT_TRUE(inbox.ended);
    EXPECT_TRUE(inbox.messages.empty());
}

TEST_F(ChannelFixture, AFailedCentralWriteClosesButAFailedNotificationDoesNot) {
    auto central = test::runTask(BleCentralChannel::connect(laptop.central, "phone"));
    laptop.central.failWrites = true;
    EXPECT_ANY_THROW(test::runTask(central->send({"x", {}})));
    EXPECT_FALSE(central->isOpen());

    laptop.central.failWrites = false;
    // A channel closed by a failed write stays closed, so sending again takes a new connection.
    auto again = test::runTask(BleCentralChannel::connect(laptop.central, "phone"));
    test::runTask(again->send({"x", {}}));
    ASSERT_TRUE(accepted);
    // The phone's MTU change sets its packet size; a send that fails on the peripheral
    // side leaves the channel open.
    phone.peripheral.changeMtu("laptop", 23);
    // An ATT notification spends 3 bytes of the MTU on its header, so 23 leaves 20.
    EXPECT_EQ(accepted->packetSize(), 20);
    EXPECT_THROW(test::runTask(accepted->send({"x", Bytes(5 * 1024 * 1024)})), ChannelError);
    EXPECT_TRUE(accepted->isOpen());
}

}  // namespace
}  // namespace ostrel::link
