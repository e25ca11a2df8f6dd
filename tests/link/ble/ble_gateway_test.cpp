/*
 * Drives the Bluetooth gateway over an in-memory air, mostly with a phone that advertises and a
 * laptop that dials it. A dial travels from the laptop's gateway through the fake radio to a
 * purpose handler on the phone, and the tests then follow the resulting channel, its tag and the
 * state of the scanner. Two clocks matter: radio deliveries need the Qt event loop to turn, while
 * time limits pass when a test advances the fake timers. The test over the real radio has no fake
 * timers and runs on the wall clock. The last test feeds the purpose parser directly and needs no
 * radio.
 */
#include <gtest/gtest.h>

#include "link/ble/ble_gateway.h"
#include "link/ble/ble_radio.h"
#include "link/ble/qt_ble_radio.h"
#include "link/json_fields.h"
#include "tests/link/ble/fake_ble.h"
#include "tests/link/lan/lan_test_support.h"
#include "tests/support/qt/fake_timers.h"

namespace ostrel::link {
namespace {

using testing::FakeAir;
using testing::FakeDevice;
using test::FakeTimers;
using testing::pumpUntil;

// What a phone handler was given. Storing the channel here keeps it alive after the handler
// returns. The tag is empty when the dialler sent none or when the handler was registered in the
// form that takes no tag.
struct Accepted {
    std::unique_ptr<MessageChannel> channel;
    std::optional<std::string> tag;
};

// Two devices with a gateway each over one fake air: a phone whose platform can accept
// links and a laptop that, like the desktop, can only dial.
struct GatewayFixture : ::testing::Test {
    // The flag has to be set before the phone's gateway starts, because the fake peripheral
    // refuses to follow connections without it. The sweep comes last since it skips centrals that
    // are not scanning yet; it is what puts the phone in the laptop's lastPeers().
    GatewayFixture() {
        test::ensureQtApplication();
        phone.peripheral.followsConnections = true;
        test::runTask(phoneGateway.start());
        test::runTask(laptopGateway.start());
        EXPECT_TRUE(phoneGateway.hasAdvertiser());
        EXPECT_FALSE(laptopGateway.hasAdvertiser());
        air.sweep();
    }

    BleGateway::TaggedHandler keep() {
        return [this](std::unique_ptr<MessageChannel> c, std::optional<std::string> tag) {
            accepted.push_back({std::move(c), std::move(tag)});
        };
    }
    // The size check does not stop the test, so with no peer at(0) throws instead of handing back
    // a bad reference.
    BleDiscovery phoneSeen() const {
        EXPECT_EQ(laptopGateway.lastPeers().size(), 1u);
        return laptopGateway.lastPeers().at(0);
    }

    // Starts a dial; the slot fills when it completes.
    std::shared_ptr<std::optional<std::unique_ptr<MessageChannel>>> dial(const std::string& purpose,
                                                                          std::optional<std::string> tag = {}) {
        // The slot has two levels: the outer optional stays empty while the dial is running, and
        // the pointer inside it is null when the dial ended without a channel. It is shared
        // because the coroutine can still be writing to it after dial() has returned.
        auto slot = std::make_shared<std::optional<std::unique_ptr<MessageChannel>>>();
        // The closure is a temporary that dies with this statement, so the coroutine captures
        // nothing. Everything it needs after a suspension is a parameter, which lives in its own
        // frame.
        [](BleGateway& g, BleDiscovery d, std::string p, std::optional<std::string> t,
           decltype(slot) out) -> QCoro::Task<void> {
            auto dialling = g.connect(d, p, t);
            out->emplace(co_await dialling);
        }(laptopGateway, phoneSeen(), purpose, tag, slot);
        return slot;
    }

    // Members are destroyed in reverse order: accepted channels go before the gateways, the
    // gateways before the timers and devices, and the air goes last because the fake radios
    // unregister from it in their destructors.
    FakeAir air;
    FakeDevice phone{air, "phone"};
    FakeDevice laptop{air, "laptop"};
    FakeTimers timers;
    // The phone keeps a link whose purpose has no handler yet for 20 s. The laptop's gateway runs
    // on its default options.
    BleGateway phoneGateway{phone.central, phone.peripheral, timers.delay(), {.hold = std::chrono::milliseconds(20'000)}};
    BleGateway laptopGateway{laptop.central, laptop.peripheral, timers.delay()};
    std::vector<Accepted> accepted;
};

TEST_F(GatewayFixture, APurposeReachesItsHandlerAndTheDiallerReadsAfterTheAcknowledgement) {
    phoneGateway.handle("sync", keep());
    auto dialled = dial("sync", std::string("account-7"));
    ASSERT_TRUE(pumpUntil([&] { return accepted.size() == 1; }));
    EXPECT_EQ(accepted[0].tag, "account-7");
    // The phone sends before the laptop has attached a receiver. The message still has to come out
    // once listen() is called below, so nothing sent straight after the acknowledgement may be
    // lost.
    test::runTask(accepted[0].channel->send({"hello", toBytes("from phone")}));
    ASSERT_TRUE(pumpUntil([&] { return dialled->has_value(); }));
    ASSERT_TRUE(**dialled);
    MessageChannel& laptopEnd = ***dialled;

    std::vector<WireMessage> got;
    QObject::connect(&laptopEnd, &MessageChannel::messageReceived, [&](const WireMessage& m) { got.push_back(m); });
    laptopEnd.listen();
    ASSERT_TRUE(pumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got[0], (WireMessage{"hello", toBytes("from phone")}));

    // And the other way, through the forwarded channel.
    std::vector<WireMessage> phoneGot;
    QObject::connect(accepted[0].channel.get(), &MessageChannel::messageReceived,
                     [&](const WireMessage& m) { phoneGot.push_back(m); });
    accepted[0].channel->listen();
    test::runTask(laptopEnd.send({"thanks", {}}));
    ASSERT_TRUE(pumpUntil([&] { return !phoneGot.empty(); }));
    EXPECT_EQ(phoneGot[0].type, "thanks");

    // Closing the forwarded channel ends its stream and the Bluetooth link.
    bool ended = false;
    QObject::connect(&laptopEnd, &MessageChannel::incomingEnded, [&] { ended = true; });
    test::runTask(laptopEnd.close());
    // Checked without pumping again: the end of the stream has to be reported by the time close()
    // completes.
    EXPECT_TRUE(ended);
    EXPECT_EQ(laptop.central.disconnects, std::vector<std::string>{"phone"});
    // The scanner runs again after the dial.
    EXPECT_TRUE(laptop.central.scanning);
}

TEST_F(GatewayFixture, AHeldLinkIsHandedOverWithinItsTimeAndClosedAfter) {
    auto first = dial("share");
    // The first write shows that the dial has got as far as sending. The extra pump then lets the
    // phone receive it, so the link is already held when the clock moves.
    ASSERT_TRUE(pumpUntil([&] { return laptop.central.written.size() >= 1; }));
    test::pumpEvents();
    // 9 s lies inside the phone's 20 s hold and before the dialler gives up, so a handler
    // registered now still gets the link.
    timers.advance(std::chrono::milliseconds(9'000));
    phoneGateway.registerHandler("share", [this](std::unique_ptr<MessageChannel> c) { accepted.push_back({std::move(c), {}}); });
    ASSERT_TRUE(pumpUntil([&] { return first->has_value(); }));
    ASSERT_TRUE(**first);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_FALSE(accepted[0].tag);

    // Nobody claims "pair": the phone drops it after its hold, the dial ends empty.
    auto second = dial("pair");
    test::pumpEvents();
    // The dialler has given up by 15 s, while the phone still holds its end. The 5 s added below
    // bring the link to 15 + 5 = 20 s, the full hold, so the handler registered after that finds
    // nothing.
    timers.advance(std::chrono::milliseconds(15'000));
    ASSERT_TRUE(pumpUntil([&] { return second->has_value(); }));
    EXPECT_FALSE(**second);
    EXPECT_TRUE(laptop.central.scanning) << "the scanner restarts after an unacknowledged dial";
    timers.advance(std::chrono::milliseconds(5'000));
    test::pumpEvents();
    phoneGateway.handle("pair", keep());
    EXPECT_EQ(accepted.size(), 1u) << "the held link was dropped after its time";
}

TEST_F(GatewayFixture, OneDialAtATimeAndNoneBeforeStart) {
    phoneGateway.handle("sync", keep());
    auto first = dial("sync");
    auto second = dial("sync");
    // No pump is needed here: a dial made while another is running is refused inside the call, and
    // the first one carries on undisturbed.
    ASSERT_TRUE(second->has_value());
    EXPECT_FALSE(**second);
    ASSERT_TRUE(pumpUntil([&] { return first->has_value(); }));
    EXPECT_TRUE(**first);

    // Shares the laptop's radio but was not started, so a peer that the other gateway can reach
    // gives no channel here.
    BleGateway idle(laptop.central, laptop.peripheral, timers.delay());
    auto none = test::runTask(idle.connect(phoneSeen(), "sync"));
    EXPECT_FALSE(none);
}

TEST_F(GatewayFixture, TheRadioFollowsTheAdapterPower) {
    EXPECT_TRUE(laptopGateway.isRadioLive());
    laptop.central.setState(BleAdapterState::poweredOff);
    // The gateway follows the adapter through the event loop, so its state is polled rather than
    // read straight after the change.
    ASSERT_TRUE(pumpUntil([&] { return !laptopGateway.isRadioLive(); }));
    EXPECT_FALSE(laptop.central.scanning);
    laptop.central.setState(BleAdapterState::poweredOn);
    ASSERT_TRUE(pumpUntil([&] { return laptopGateway.isRadioLive(); }));
    EXPECT_TRUE(laptop.central.scanning);

    test::runTask(laptopGateway.stop());
    EXPECT_FALSE(laptopGateway.isRadioLive());
    laptop.central.setState(BleAdapterState::poweredOn);
    test::pumpEvents();
    EXPECT_FALSE(laptopGateway.isRadioLive()) << "a stopped gateway ignores the adapter";
}

TEST(BleGatewayTest, NoAdapterLeavesTheRadioDownQuietly) {
    test::ensureQtApplication();
    FakeAir air;
    FakeDevice desk(air, "desk");
    desk.central.setStateQuietly(BleAdapterState::unsupported);
    desk.peripheral.setState(BleAdapterState::unsupported);
    FakeTimers timers;
    BleGateway gateway(desk.central, desk.peripheral, timers.delay());
    test::runTask(gateway.start());
    EXPECT_FALSE(gateway.isRadioLive());
    EXPECT_EQ(timers.activeCount(), 0) << "nothing waits on a timer without an adapter";
    // Asking for the radio explicitly must also return without an adapter, instead of waiting for
    // one to appear.
    test::runTask(gateway.ensureRadioLive());
    EXPECT_FALSE(gateway.isRadioLive());
}

// This machine has no Bluetooth adapter: the real radio reports none, and a gateway over
// it starts at once, stays down and leaves nothing running.
TEST(BleGatewayTest, TheRealRadioWithoutAnAdapterStaysDown) {
    test::ensureQtApplication();
    BleRadio radio = makeQtBleRadio();
    EXPECT_EQ(radio.central->state(), BleAdapterState::unsupported);
    EXPECT_EQ(radio.peripheral->state(), BleAdapterState::unsupported);
    BleGateway gateway(*radio.central, *radio.peripheral);
    // Real time is measured because this gateway gets no fake delay. The 2 s limit bounds a start
    // that hangs, and the 1 s check catches one that merely waits.
    const auto started = std::chrono::steady_clock::now();
    test::runTask(gateway.start(), std::chrono::seconds(2));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(gateway.isRadioLive());
    EXPECT_FALSE(test::runTask(bluetoothPoweredOn(*radio.central), std::chrono::seconds(2)));
    test::runTask(gateway.ensureRadioLive(), std::chrono::seconds(2));
    EXPECT_FALSE(gateway.isRadioLive());
    EXPECT_EQ(radio.central->discoveryUsers(), 0);
    test::runTask(gateway.stop());
}

TEST(BleGatewayTest, PurposeMessageTable) {
    struct Case {
        const char* type;
        const char* body;
        std::optional<std::string> purpose;
        std::optional<std::string> tag;
    };
    // A missing "a" gives a purpose without a tag, but an "a" of the wrong type rejects the whole
    // message instead of dropping the tag. The last row has a valid body under another message
    // type and is refused for its type.
    const Case cases[] = {
        {"ostrel-purpose", R"({"p":"sync","a":"t"})", "sync", "t"},
        {"ostrel-purpose", R"({"p":"share"})", "share", std::nullopt},
        {"ostrel-purpose", R"({"p":7})", std::nullopt, std::nullopt},
        {"ostrel-purpose", R"({"p":"sync","a":1})", std::nullopt, std::nullopt},
        {"ostrel-purpose", R"(["p"])", std::nullopt, std::nullopt},
        {"ostrel-purpose", "not json", std::nullopt, std::nullopt},
        {"hello", R"({"p":"sync"})", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = readPurposeMessage({c.type, toBytes(c.body)});
        // Has to be an ASSERT: the row's purpose is dereferenced below, which is valid when both
        // sides agree that there is one.
        ASSERT_EQ(read.has_value(), c.purpose.has_value()) << c.body;
        if (read) {
            EXPECT_EQ(read->first, *c.purpose);
            EXPECT_EQ(read->second, c.tag);
        }
    }
    const std::string deep = R"({"p":"sync","x":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
    EXPECT_FALSE(readPurposeMessage({"ostrel-purpose", toBytes(deep)}));
    // The body is read as every protocol message is: a small one nested past the cap, or
    // one that starts with a byte order mark, is no purpose message.
    const std::string nested = R"({"p":"sync","x":)" + std::string(json::kMaxDepth, '[') +
                               std::string(json::kMaxDepth, ']') + "}";
    // The enclosing object is a level of its own, so kMaxDepth arrays inside it reach kMaxDepth +
    // 1.
    EXPECT_FALSE(readPurposeMessage({"ostrel-purpose", toBytes(nested)}));
    EXPECT_FALSE(readPurposeMessage({"ostrel-purpose", toBytes("\xef\xbb\xbf{\"p\":\"sync\"}")}));
}

}  // namespace
}  // namespace ostrel::link
