/*
 * Tests receiving a share by QR code, with a fake sender that speaks the wire messages over a real
 * loopback connection. The receiver offers a port, answers a hello with a ready message and shows
 * a transfer code; the sender seals its payload with a key made from that code, and a payload that
 * opens goes to review. The tests read the code from the controller's state, which stands in for
 * scanning the screen. They also cover which addresses are offered and how the QR receive and the
 * normal presence take turns.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "application/features/sharing/controller/private_address.h"
#include "link/protocol_labels.h"
#include "link/share/qr_transfer.h"
#include "link/transport/connect_to_peer.h"
#include "tests/application/features/sharing/controller/sharing_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

TEST(PrivateLanAddress, KeepsOnlyPrivateIpv4Addresses) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"10.0.0.1", true},      {"10.255.255.255", true}, {"192.168.1.20", true},  {"172.16.0.2", true},
        {"172.31.255.1", true},  {"172.15.0.2", false},    {"172.32.0.2", false},   {"100.64.0.1", false},
        {"169.254.1.1", false},  {"127.0.0.1", false},     {"192.169.0.1", false},  {"8.8.8.8", false},
        {"fe80::1", false},      {"fd00::1", false},       {"10.0.0", false},       {"10.0.0.1.5", false},
        {"ten.0.0.1", false},    {"", false},
    };
    for (const auto& [address, kept] : cases) EXPECT_EQ(isPrivateLanAddress(address), kept) << address;
}

// A sender as the receiver expects one: it read the bootstrap code, dials, says hello,
// learns the transfer code from the screen and seals its payload with it.
class FakeQrSender {
public:
    // Returns only once connected and throws if nothing listens on the port, which the last test
    // relies on. Both handlers are attached before listen(), so no early message or end is missed.
    // They capture this, so the object must stay where it was built.
    explicit FakeQrSender(int port) {
        channel = runTask(link::connectToPeer(link::DiscoveredPeer{"", {"127.0.0.1"}, port, {}, {}}));
        QObject::connect(channel.get(), &link::MessageChannel::messageReceived,
                         [this](const link::WireMessage& m) { received.push_back(m.type); });
        QObject::connect(channel.get(), &link::MessageChannel::incomingEnded, [this] { ended = true; });
        channel->listen();
    }
    void send(std::string type, Bytes body = {}) { runTask(channel->send(link::WireMessage{std::move(type), std::move(body)})); }
    // The label goes in as associated data, so opening the payload takes the same code and the
    // same label.
    Bytes seal(crypto::CryptoBackend& backend, const std::string& code, const link::SharePayload& payload) {
        const crypto::SecureBytes key = link::QrTransfer::keyFor(backend, code);
        return backend.aeadEncrypt(payload.encode(), key, toBytes(link::labels::kQrTransfer));
    }

    std::unique_ptr<link::SocketChannel> channel;
    std::vector<std::string> received;
    bool ended = false;
};

class SharingQrTest : public SharingTest {
protected:
    void SetUp() override {
        sharingServices->addresses = {"fe80::1", "10.0.0.2", "172.32.0.2", "192.168.1.4", "127.0.0.1"};
    }
    bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60'000); }
    QrReceiveAddress start() {
        std::optional<QrReceiveAddress> address = runTask(sharing->qrReceive().startQrReceive());
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; a failed start yields a default address.
        EXPECT_TRUE(address);
        return address.value_or(QrReceiveAddress{});
    }
    static link::SharePayload payload() {
        link::SharePayload p;
        p.nodes.push_back(link::ShareNode{"Wifi", link::ShareNode::kSecret, "", std::nullopt, {}, {}});
        p.senderName = "Phone";
        return p;
    }
};

TEST_F(SharingQrTest, HelloCodeThenPayloadGoesToReview) {
    const QrReceiveAddress address = start();
    EXPECT_EQ(address.hosts, (std::vector<std::string>{"10.0.0.2", "192.168.1.4"}));
    EXPECT_FALSE(address.bleToken);
    // Starting again while a receive runs gives back the same address instead of opening another
    // port.
    EXPECT_EQ(runTask(sharing->qrReceive().startQrReceive()), address);

    FakeQrSender sender(address.port);
    sender.send(SharingQrReceive::kQrPayload, Bytes{1, 2, 3});  // before any hello: ignored
    sender.send(SharingQrReceive::kQrHello);
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::verifying; }));
    const std::string first = sharing->state().authenticationString.value();
    EXPECT_EQ(first.size(), 44u);
    // One message in total, the ready for the hello, so the early payload drew no reply.
    ASSERT_TRUE(waitUntil([&] { return sender.received.size() == 1; }));
    EXPECT_EQ(sender.received.front(), SharingQrReceive::kQrReady);

    // A second hello replaces the code.
    sender.send(SharingQrReceive::kQrHello);
    // The stage is already verifying and would not show the change, so the second ready is the
    // signal that the new code can be read.
    ASSERT_TRUE(waitUntil([&] { return sender.received.size() == 2; }));
    const std::string code = sharing->state().authenticationString.value();
    EXPECT_NE(code, first);

    // Only the first sender is taken.
    FakeQrSender intruder(address.port);
    EXPECT_TRUE(waitUntil([&] { return intruder.ended; }));

    // Sealed with the second code, after the intruder was turned away: the first sender's session
    // has survived both.
    sender.send(SharingQrReceive::kQrPayload, sender.seal(backend, code, payload()));
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::reviewing; }));
    EXPECT_EQ(*sharing->state().incoming, payload());
    EXPECT_EQ(sharing->state().peerName, "Phone");
    EXPECT_TRUE(sharing->state().attachments().empty());
}

TEST_F(SharingQrTest, APayloadSealedWithAnOldCodeIsNotRead) {
    FakeQrSender sender(start().port);
    sender.send(SharingQrReceive::kQrHello);
    ASSERT_TRUE(waitUntil([&] { return sender.received.size() == 1; }));
    const std::string first = sharing->state().authenticationString.value();
    sender.send(SharingQrReceive::kQrHello);
    ASSERT_TRUE(waitUntil([&] { return sender.received.size() == 2; }));
    // The first code was replaced by the second hello, so its key no longer opens the payload and
    // the receive fails instead of reaching review.
    sender.send(SharingQrReceive::kQrPayload, sender.seal(backend, first, payload()));
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::failed; }));
    EXPECT_EQ(sharing->state().error, SharingTexts::kCouldNotRead);
}

TEST_F(SharingQrTest, ThePresenceIsDownWhileTheQrReceiveRuns) {
    runTask(sharing->goOnline());
    ASSERT_EQ(sharingServices->rendezvousMade.size(), 1u);
    const int port = start().port;
    // Going online during a QR receive makes no rendezvous: the count stays at 1 here and reaches
    // 2 only when stopQrReceive brings the presence back.
    runTask(sharing->goOnline());
    EXPECT_EQ(sharingServices->rendezvousMade.size(), 1u);

    FakeQrSender sender(port);
    runTask(sharing->qrReceive().stopQrReceive());
    EXPECT_TRUE(waitUntil([&] { return sender.ended; }));
    EXPECT_EQ(sharingServices->rendezvousMade.size(), 2u);
    // The port is closed along with the receive, so a new dial is refused.
    EXPECT_THROW(FakeQrSender{port}, std::exception);
}

}  // namespace
}  // namespace ostrel::test
