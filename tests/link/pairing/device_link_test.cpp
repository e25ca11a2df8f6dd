/*
 * Drives DeviceLink through handshake, confirmation, data transfer and closing, and checks how
 * each kind of failure reaches the caller. A test either joins two real links, over memory
 * channels or loopback TCP, or sets one real link against a RawPeer or bare channel end that can
 * send, withhold or close at will. Where both sides must act, their tasks are started before
 * either is awaited, because each waits for messages from the other. The second fixture reuses the
 * identities and stores of the first and adds a secret per end.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/crypto_errors.h"
#include "link/in_memory_peer_store.h"
#include "link/pairing/device_link.h"
#include "link/pairing/handshake_exchange.h"
#include "link/transport/channel_error.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using test::makeMemoryChannelPair;
using test::runTask;
using testing::failureOf;

using LinkPtr = std::unique_ptr<DeviceLink>;
using testing::RawPeer;

// GoogleTest builds a new fixture for each test, so identities and peer stores start fresh there;
// blocks within one test share them.
class DeviceLinkTest : public ::testing::Test {
protected:
    // Declared first because the initialisers of the identities below already use it.
    testing::FixedBackend backend;
    std::shared_ptr<const DeviceIdentity> laptop = testing::makeIdentity(backend, "Laptop");
    std::shared_ptr<const DeviceIdentity> phone = testing::makeIdentity(backend, "Phone");
    std::shared_ptr<InMemoryPeerStore> laptopPeers = std::make_shared<InMemoryPeerStore>();
    std::shared_ptr<InMemoryPeerStore> phonePeers = std::make_shared<InMemoryPeerStore>();

    std::pair<LinkPtr, LinkPtr> establish(std::unique_ptr<MessageChannel> a, std::unique_ptr<MessageChannel> b) {
        auto ta = DeviceLink::establish(backend, std::move(a), laptop, laptopPeers, HandshakeRole::initiator);
        auto tb = DeviceLink::establish(backend, std::move(b), phone, phonePeers, HandshakeRole::responder);
        // Both tasks exist by now: while the event loop turns for the first, the second makes
        // progress too. Creating the second only after this wait would leave the first without a
        // peer.
        LinkPtr la = runTask(std::move(ta));
        LinkPtr lb = runTask(std::move(tb));
        return {std::move(la), std::move(lb)};
    }

    // A link on one end of a memory pair, its peer driven by hand on the other.
    std::pair<LinkPtr, std::unique_ptr<RawPeer>> linkWithRawPeer() {
        auto [a, b] = makeMemoryChannelPair();
        // Kept on the heap so that its address stays the same when it is returned: the handshake
        // points at its reader and store, and the reader refers to its channel.
        auto raw = std::make_unique<RawPeer>(std::move(b));
        auto ta = DeviceLink::establish(backend, std::move(a), laptop, laptopPeers, HandshakeRole::initiator);
        auto peerSession = raw->handshake(backend, phone, HandshakeRole::responder);
        LinkPtr link = runTask(std::move(ta));
        // The peer's side must finish as well, so that what a test sends next comes after the
        // handshake.
        runTask(std::move(peerSession));
        return {std::move(link), std::move(raw)};
    }

    void exerciseEndToEnd(LinkPtr la, LinkPtr lb) {
        EXPECT_EQ(la->session().shortAuthenticationString, lb->session().shortAuthenticationString);
        EXPECT_EQ(la->session().sessionId, lb->session().sessionId);
        // Started but not awaited: la's confirmation needs lb's answer, which the next line brings
        // about.
        auto ca = la->confirm();
        EXPECT_TRUE(runTask(lb->confirm()));
        EXPECT_TRUE(runTask(std::move(ca)));
        const auto remembered = runTask(laptopPeers->find(phone->signingKeyPair.publicKey));
        ASSERT_TRUE(remembered.has_value());
        // Confirming is enough to store the peer's keys and name, but it leaves trustedAt at 0.
        EXPECT_EQ(remembered->trustedAt, 0);
        EXPECT_EQ(remembered->exchangeKey, phone->exchangeKeyPair.publicKey);
        EXPECT_EQ(remembered->name, "Phone");

        const Bytes vault(300'000, 0x5a);
        // Both sends finish before either side asks for data, so the link has to hold what arrives
        // until incoming() is called.
        runTask(la->send(vault));
        runTask(lb->send(toBytes("thanks")));
        EXPECT_EQ(runTask(lb->incoming()), vault);
        EXPECT_EQ(runTask(la->incoming()), toBytes("thanks"));

        runTask(la->close());
        // An orderly close by the peer reads as an empty optional, not as an exception.
        EXPECT_EQ(runTask(lb->incoming()), std::nullopt);
        // Closing destroys the key's contents but not the object: its size still reads 32 while
        // access to the bytes throws. Sending afterwards fails on that destroyed key.
        EXPECT_EQ(la->session().sessionKey.size(), 32u);
        EXPECT_THROW(la->session().sessionKey.bytes(), crypto::KeyDestroyedError);
        EXPECT_THROW(runTask(la->send(toBytes("late"))), crypto::KeyDestroyedError);
    }
};

TEST_F(DeviceLinkTest, EndToEndOverMemoryChannels) {
    auto [a, b] = makeMemoryChannelPair();
    auto [la, lb] = establish(std::move(a), std::move(b));
    exerciseEndToEnd(std::move(la), std::move(lb));
}

TEST_F(DeviceLinkTest, EndToEndOverLoopbackTcp) {
    auto pair = testing::connectLoopback();
    auto [la, lb] = establish(std::move(pair.dialled), std::move(pair.accepted));
    exerciseEndToEnd(std::move(la), std::move(lb));
}

TEST_F(DeviceLinkTest, ConfirmAnswersFromTheQueue) {
    {
        auto [link, raw] = linkWithRawPeer();
        raw->send("decline");
        EXPECT_FALSE(runTask(link->confirm()));
        EXPECT_EQ(runTask(link->incoming()), std::nullopt);  // the link closed itself
        // A declined peer is not remembered.
        EXPECT_FALSE(runTask(laptopPeers->find(phone->signingKeyPair.publicKey)).has_value());
    }
    {
        auto [link, raw] = linkWithRawPeer();
        raw->send("accept");  // the peer's accept arrives before we confirm
        // Delivers the accept to the link first, so that confirm() finds it waiting rather than
        // arriving later.
        test::pumpEvents();
        EXPECT_TRUE(runTask(link->confirm()));
    }
    auto [link, raw] = linkWithRawPeer();
    raw->send("decline");
    raw->send("accept");  // both queued: accept wins
    // Both answers must have arrived before confirm() looks; a decline seen alone makes it answer
    // false, as in the first block.
    test::pumpEvents();
    EXPECT_TRUE(runTask(link->confirm()));
}

TEST_F(DeviceLinkTest, ChannelEndingOrFailingWhileWaitingIsAFailure) {
    {
        auto [a, b] = makeMemoryChannelPair();
        // The channel itself moves into the link, so a plain pointer is kept to inject the error
        // through. It is valid only while the link's side keeps the channel alive.
        test::MemoryChannel* laptopEnd = a.get();
        auto ta = DeviceLink::establish(backend, std::move(a), laptop, laptopPeers, HandshakeRole::initiator);
        laptopEnd->injectError("Connection reset by peer");
        EXPECT_EQ(failureOf([&] { runTask(std::move(ta)); }), "Connection reset by peer");
    }
    auto [link, raw] = linkWithRawPeer();
    auto confirming = link->confirm();
    runTask(raw->channel->close());
    // A channel that ends without an answer is not taken for a decline: confirm() throws instead
    // of returning false.
    EXPECT_THROW(runTask(std::move(confirming)), ReaderClosed);
}

TEST_F(DeviceLinkTest, FailedHandshakesAndBadFrames) {
    {
        // Both sides dialled: neither signature verifies.
        auto [a, b] = makeMemoryChannelPair();
        auto ta = DeviceLink::establish(backend, std::move(a), laptop, laptopPeers, HandshakeRole::initiator);
        auto tb = DeviceLink::establish(backend, std::move(b), phone, phonePeers, HandshakeRole::initiator);
        EXPECT_EQ(failureOf([&] { runTask(std::move(ta)); }), "HandshakeFailure: peer signature did not verify");
        EXPECT_EQ(failureOf([&] { runTask(std::move(tb)); }), "HandshakeFailure: peer signature did not verify");
    }
    {
        // An "offer" that is no JSON object.
        auto [a, b] = makeMemoryChannelPair();
        RawPeer raw(std::move(b));
        auto ta = DeviceLink::establish(backend, std::move(a), laptop, laptopPeers, HandshakeRole::initiator);
        // These bytes are no commitment to the offer sent next, yet FormatError is expected: the
        // offer is decoded before it is compared with its commitment.
        raw.send("commit", Bytes(32, 1));
        raw.send("offer", toBytes("[]"));
        EXPECT_THROW(runTask(std::move(ta)), FormatError);
    }
    {
        // The channel ends before the handshake did.
        auto [a, b] = makeMemoryChannelPair();
        auto ta = DeviceLink::establish(backend, std::move(a), laptop, laptopPeers, HandshakeRole::initiator);
        runTask(b->close());
        EXPECT_THROW(runTask(std::move(ta)), ReaderClosed);
    }
    auto [link, raw] = linkWithRawPeer();
    // These bytes were not sealed with the session key, so decryption refuses them and the failure
    // surfaces from incoming().
    raw->send("frame", Bytes(64, 7));
    EXPECT_THROW(runTask(link->incoming()), crypto::DecryptionFailure);
}

TEST_F(DeviceLinkTest, UnaskedMessagesCannotFloodTheLink) {
    auto [link, raw] = linkWithRawPeer();
    // Nobody asks for this type, so the messages pile up in the queue. The <= sends one more than
    // the limit: with a limit of 4 it would send 5.
    for (std::size_t i = 0; i <= BufferedReader::kMaxQueuedMessages; ++i) raw->send("noise");
    test::pumpEvents();
    EXPECT_EQ(failureOf([&link = link] { runTask(link->incoming()); }), "HandshakeFailure: peer flooded the link");
    // The raw end sees the channel closed, which shows that the link hung up on the flooding peer.
    EXPECT_FALSE(raw->channel->isOpen());
}

// A device in the middle holds one channel to each honest device. To force equal codes
// it would have to choose its ephemeral keys after seeing both honest offers; the
// commitments make it choose them before, so any offer it picks afterwards is refused.
TEST_F(DeviceLinkTest, ManInTheMiddleCannotMatchTheCodes) {
    auto mallory = testing::makeIdentity(backend, "Mallory");
    // The middle device either commits to an offer of its own or passes each honest commitment on
    // to the other side. Both variants must end in the same refusal.
    for (bool relayCommitments : {false, true}) {
        auto [toLaptop, laptopEnd] = makeMemoryChannelPair();
        auto [toPhone, phoneEnd] = makeMemoryChannelPair();
        RawPeer facingLaptop(std::move(toLaptop));
        RawPeer facingPhone(std::move(toPhone));
        auto laptopLink = DeviceLink::establish(backend, std::move(laptopEnd), laptop, laptopPeers, HandshakeRole::initiator);
        auto phoneLink = DeviceLink::establish(backend, std::move(phoneEnd), phone, phonePeers, HandshakeRole::responder);

        const Bytes laptopCommit = runTask(facingLaptop.reader.nextBody("commit"));
        const Bytes phoneCommit = runTask(facingPhone.reader.nextBody("commit"));
        // Neither honest device shows its offer before it holds a commitment.
        test::pumpEvents();
        EXPECT_EQ(facingLaptop.reader.isClosed(), false);
        // Toward each honest device the middle takes the opposite role: responder to the laptop,
        // which initiates, and initiator to the phone.
        Handshake towardLaptop(backend, mallory, HandshakeRole::responder);
        Handshake towardPhone(backend, mallory, HandshakeRole::initiator);
        runTask(towardLaptop.offer());
        runTask(towardPhone.offer());
        // When relaying, the laptop receives the phone's commitment and the phone the laptop's.
        // Only after these sends do the honest offers arrive below.
        facingLaptop.send("commit", relayCommitments ? phoneCommit : towardLaptop.commitment());
        facingPhone.send("commit", relayCommitments ? laptopCommit : towardPhone.commitment());
        const Bytes laptopOffer = runTask(facingLaptop.reader.nextBody("offer"));
        const Bytes phoneOffer = runTask(facingPhone.reader.nextBody("offer"));
        // The revealed offer matches the commitment read earlier, so the laptop did not change it
        // in between.
        EXPECT_EQ(Handshake::commitmentOf(backend, laptopOffer), laptopCommit);

        // Now that both honest keys are known, grinding would pick fresh offers.
        facingLaptop.send("offer", testing::freshOffer(backend, mallory));
        facingPhone.send("offer", testing::freshOffer(backend, mallory));
        // Each freshOffer() comes from a new handshake, so it fits neither the middle's own
        // commitment nor a relayed one.
        const std::string refused = "HandshakeFailure: peer offer does not match its commitment";
        EXPECT_EQ(failureOf([&] { runTask(std::move(laptopLink)); }), refused);
        EXPECT_EQ(failureOf([&] { runTask(std::move(phoneLink)); }), refused);
        // Lets the closing of both links reach the raw ends before they are checked.
        test::pumpEvents();
        EXPECT_FALSE(facingLaptop.channel->isOpen());
        EXPECT_FALSE(facingPhone.channel->isOpen());
    }
}

// Against a silent peer only the commitment leaves, whatever the role: nothing of the
// offer goes out before the peer has committed to its own.
TEST_F(DeviceLinkTest, RevealsNothingBeforeThePeerCommits) {
    for (HandshakeRole role : {HandshakeRole::initiator, HandshakeRole::responder}) {
        auto [a, b] = makeMemoryChannelPair();
        testing::ChannelRecorder silent(*b);
        auto establishing = DeviceLink::establish(backend, std::move(a), laptop, laptopPeers, role);
        // The test is for something that must not arrive, so there is no message to wait for; a
        // fixed 30 ms gives a premature offer time to show up.
        test::pumpEvents(std::chrono::milliseconds(30));
        ASSERT_EQ(silent.messages.size(), 1u);
        EXPECT_EQ(silent.messages[0].type, "commit");
        EXPECT_EQ(silent.messages[0].body.size(), Handshake::kCommitmentBytes);
        // Ends the handshake that is still waiting for a commitment, so its task does not stay
        // suspended.
        runTask(b->close());
        EXPECT_THROW(runTask(std::move(establishing)), ReaderClosed);
    }
}

}  // namespace
}  // namespace ostrel::link

namespace ostrel::link {
namespace {

using testing::messageOf;

// Both ends of a QR-bound pairing prove the session key before either treats the link as
// bound; an end that reached the listener without the shown secret cannot.
class BindingConfirmTest : public DeviceLinkTest {
protected:
    // Takes the secret of each end, or nullopt for an end without one. Differing or missing
    // secrets do not make this fail: the mismatch comes to light in confirmBinding().
    std::pair<LinkPtr, LinkPtr> establish(std::optional<Bytes> laptopSecret, std::optional<Bytes> phoneSecret) {
        auto [a, b] = test::makeMemoryChannelPair();
        auto ta = DeviceLink::establish(backend, std::move(a), laptop, laptopPeers, HandshakeRole::initiator,
                                        std::move(laptopSecret));
        auto tb = DeviceLink::establish(backend, std::move(b), phone, phonePeers, HandshakeRole::responder,
                                        std::move(phoneSecret));
        LinkPtr la = test::runTask(std::move(ta));
        LinkPtr lb = test::runTask(std::move(tb));
        return {std::move(la), std::move(lb)};
    }
};

TEST_F(BindingConfirmTest, TheSameSecretOnBothEndsConfirms) {
    auto [la, lb] = establish(Bytes(32, 7), Bytes(32, 7));
    auto ca = la->confirmBinding();
    // Success has no return value to check; a refusal would throw and so fail the test.
    test::runTask(lb->confirmBinding());
    test::runTask(std::move(ca));
}

TEST_F(BindingConfirmTest, AnEndWithAnotherSecretIsRefused) {
    auto [la, lb] = establish(Bytes(32, 7), Bytes(32, 8));
    auto ca = la->confirmBinding();
    // The secrets differ, 32 bytes of 7 against 32 of 8, so the proof from the laptop does not
    // hold on the phone's end.
    EXPECT_EQ(messageOf([&lb = lb] { test::runTask(lb->confirmBinding()); }), DeviceLink::kBindingNotConfirmed);
    // The refusing end closed the link: the other fails too, whichever check it reached.
    EXPECT_NE(failureOf([&] { test::runTask(std::move(ca)); }), "");
}

TEST_F(BindingConfirmTest, AnUnboundEndHasNothingToProve) {
    auto [la, lb] = establish(Bytes(32, 7), std::nullopt);
    EXPECT_FALSE(lb->session().bound);
    EXPECT_EQ(messageOf([&lb = lb] { test::runTask(lb->confirmBinding()); }), DeviceLink::kBindingNotConfirmed);
    auto ca = la->confirmBinding();
    // Closing the unbound end lets the laptop's pending confirmation finish, and it must finish as
    // a failure.
    test::runTask(lb->close());
    EXPECT_NE(failureOf([&] { test::runTask(std::move(ca)); }), "");
}

}  // namespace
}  // namespace ostrel::link
