/*
 * Drives whole sessions through a runner: handshake, the user's check of the peer, transfer and
 * closing. Some tests connect two runners, over memory channels or loopback TCP; others put a
 * hand-driven peer on one end to send what a real runner would not. Calls such as connect() and
 * receive() return tasks that are started first and awaited later, because neither side can finish
 * alone. Events are collected in a log, and the tests pump the event loop before they read it.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/crypto_errors.h"
#include "link/pairing/handshake_exchange.h"
#include "link/pairing/handshake_failure.h"
#include "link/transfer/share_request.h"
#include "link/transfer/transfer_sender.h"
#include "link/transport/session_runner.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using test::makeMemoryChannelPair;
using test::runTask;
using testing::failureOf;
using testing::RawPeer;

// Keeps a runner's events; answers its verification requests when told to.
struct EventLog {
    // With no answer the verification request stays open, which lets a test decide later or not at
    // all. The 1234 passed along is the time that a pinned peer is stored with, and the end-to-end
    // test looks for it.
    EventLog(SessionRunner& runner, std::optional<bool> answer, bool pin = true) {
        QObject::connect(&runner, &SessionRunner::sessionEvent, &context, [this, &runner, answer, pin](const SessionEvent& e) {
            events.push_back(e);
            if (answer && std::holds_alternative<VerifyPeerRequested>(e)) runner.verifyPeer(*answer, 1234, pin);
        });
        QObject::connect(&runner, &SessionRunner::sessionEventsClosed, &context, [this] { closed = true; });
    }
    // Picks out the events of one type, in the order in which they arrived.
    template <typename E>
    std::vector<E> all() const {
        std::vector<E> out;
        for (const auto& e : events)
            if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
        return out;
    }
    // One entry for each SessionEnded, so the size counts the endings. An entry without a value is
    // an end for which no reason was given.
    std::vector<std::optional<std::string>> endings() const {
        std::vector<std::optional<std::string>> out;
        for (const auto& e : all<SessionEnded>()) out.push_back(e.reason);
        return out;
    }

    std::vector<SessionEvent> events;
    bool closed = false;
    // Receiver object for both connections. As the last member it is destroyed first, which cuts
    // the connections before the vector they write to goes away.
    QObject context;
};

// The length of the value steers the number of frames: 70,000 bytes grow to about 94 kB once
// encoded and sealed, which makes three.
SharePayload samplePayload(std::size_t valueBytes = 10) {
    ShareNode secret{"Bank", "secret", "bank", std::nullopt, {Json{{"i", "1"}, {"k", "password"}, {"v", std::string(valueBytes, 'p')}}}, {}};
    return SharePayload{ShareScope::secrets, {secret}, "Laptop", 1700000000000, std::nullopt};
}

class SessionRunnerTest : public ::testing::Test {
protected:
    testing::FixedBackend backend;
    std::shared_ptr<const DeviceIdentity> laptop = testing::makeIdentity(backend, "Laptop");
    std::shared_ptr<const DeviceIdentity> phone = testing::makeIdentity(backend, "Phone");
    // Kept by the fixture so that a test can look up afterwards what the sender pinned.
    std::shared_ptr<InMemoryPeerStore> senderPeers = std::make_shared<InMemoryPeerStore>();

    std::unique_ptr<SessionRunner> runner(std::unique_ptr<MessageChannel> channel, std::shared_ptr<const DeviceIdentity> id,
                                          HandshakeRole role, std::shared_ptr<PeerStore> store = nullptr) {
        // Without a store the runner gets a new, empty one, so it knows no peers from before.
        if (!store) store = std::make_shared<InMemoryPeerStore>();
        return std::make_unique<SessionRunner>(backend, std::move(channel), id, store, role);
    }

    // A responder runner on one end, a hand-driven sender on the other, both through
    // the handshake.
    struct Receiving {
        // Members are destroyed in reverse order, so the pending task, the peer and the log all go
        // before the runner that they work with.
        std::unique_ptr<SessionRunner> runner;
        std::unique_ptr<EventLog> log;
        std::unique_ptr<RawPeer> peer;
        PairedSession peerSession;
        QCoro::Task<const PairedSession*> connecting;
    };
    // The answer is passed on to the event log. Without one the handshake messages still go
    // through, but the runner's connect() stays pending until the test calls verifyPeer().
    Receiving receivingWithRawSender(std::optional<bool> answer) {
        auto [a, b] = makeMemoryChannelPair();
        Receiving r;
        r.peer = std::make_unique<RawPeer>(std::move(a));
        r.runner = runner(std::move(b), phone, HandshakeRole::responder);
        // Attached before connect() so that the verification request cannot be missed.
        r.log = std::make_unique<EventLog>(*r.runner, answer, false);
        // Both sides must be under way before either is awaited, since each waits for the other's
        // messages. Running the peer's side to its end moves the runner along as well. The
        // runner's own task is kept for the test to await.
        auto peerSide = r.peer->handshake(backend, laptop, HandshakeRole::initiator);
        r.connecting = r.runner->connect();
        r.peerSession = runTask(std::move(peerSide));
        return r;
    }
    // The body is given as raw text, index:total:chunk, so that a test can send numbers no sender
    // would produce.
    void sendFrame(RawPeer& peer, const std::string& body) { peer.send("frame", toBytes(body)); }

    void transferEndToEnd(std::unique_ptr<MessageChannel> dialled, std::unique_ptr<MessageChannel> accepted,
                          std::size_t valueBytes) {
        auto sender = runner(std::move(dialled), laptop, HandshakeRole::initiator, senderPeers);
        auto receiver = runner(std::move(accepted), phone, HandshakeRole::responder);
        EventLog sent(*sender, true);
        EventLog received(*receiver, true, false);
        // receive() may be called before the session is connected; it simply waits. The receiver's
        // connect() is started next, because awaiting the sender's alone would never finish.
        auto receiving = receiver->receive();
        auto receiverConnect = receiver->connect();
        const PairedSession* session = runTask(sender->connect());
        EXPECT_EQ(session->peerName, "Phone");
        // Both ends must arrive at the same short string, since comparing it is how the users
        // recognise each other's device.
        EXPECT_EQ(runTask(std::move(receiverConnect))->shortAuthenticationString, session->shortAuthenticationString);
        const SharePayload payload = samplePayload(valueBytes);
        runTask(sender->send(payload));
        EXPECT_EQ(runTask(std::move(receiving)), payload);
        EXPECT_EQ(runTask(receiver->receive()), payload);  // the same payload on every call
        // Lets events that are still queued reach the logs before they are counted.
        test::pumpEvents();

        const auto asked = sent.all<VerifyPeerRequested>();
        // Stops here on a wrong count, as the lines below would otherwise index into an empty
        // vector.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].peerName, "Phone");
        EXPECT_EQ(asked[0].peerFingerprint, phone->fingerprint());
        EXPECT_EQ(asked[0].shortAuthenticationString, session->shortAuthenticationString);
        const auto offered = received.all<PayloadOffered>();
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0].peerName, "Laptop");
        const auto progress = received.all<TransferProgressed>();
        ASSERT_FALSE(progress.empty());
        // Progress must end with all frames received; the numbers in between depend on how many
        // frames there are.
        EXPECT_EQ(progress.back().progress.received, progress.back().progress.total);
        // The sender pinned the peer it verified; the receiver was asked not to.
        EXPECT_EQ(runTask(senderPeers->find(phone->signingKeyPair.publicKey))->trustedAt, 1234);

        runTask(sender->close());
        runTask(receiver->close());
        test::pumpEvents();
        EXPECT_TRUE(sent.closed && received.closed);
    }
};

TEST_F(SessionRunnerTest, TransfersOverMemoryChannels) {
    auto [a, b] = makeMemoryChannelPair();
    // The value alone grows to over 133 kB in base64, which is more than four full frames.
    transferEndToEnd(std::move(a), std::move(b), 100'000);
}

TEST_F(SessionRunnerTest, TransfersOverLoopbackTcp) {
    auto pair = testing::connectLoopback();
    // The same steps over real sockets, where a message may arrive in several reads.
    transferEndToEnd(std::move(pair.dialled), std::move(pair.accepted), 200'000);
}

TEST_F(SessionRunnerTest, RejectionAndEarlyEndsFailConnect) {
    {
        auto [a, b] = makeMemoryChannelPair();
        auto sender = runner(std::move(a), laptop, HandshakeRole::initiator);
        auto receiver = runner(std::move(b), phone, HandshakeRole::responder);
        EventLog sent(*sender, false);
        EventLog received(*receiver, std::nullopt);
        // Started but not awaited: the receiver's user never answers, so this task has no result
        // to wait for.
        auto receiverConnect = receiver->connect();
        EXPECT_EQ(failureOf([&] { runTask(sender->connect()); }), "HandshakeFailure: the user rejected the peer");
        // After a rejection the session does not count as connected, so sending fails at once with
        // its own message.
        EXPECT_EQ(failureOf([&] { runTask(sender->send(samplePayload())); }), "HandshakeFailure: not connected");
        // A second answer changes nothing.
        runTask(sender->verifyPeer(true, 1, true));
        EXPECT_TRUE(runTask(senderPeers->all()).empty());
        // The receiver asks its user all the same, because each side verifies on its own.
        EXPECT_EQ(received.all<VerifyPeerRequested>().size(), 1u);
    }
    {
        // A link error ends the session with the error's text.
        auto [a, b] = makeMemoryChannelPair();
        // The pointer is taken before the channel moves into the runner and stays valid as long as
        // the runner keeps the channel.
        test::MemoryChannel* end = b.get();
        auto receiver = runner(std::move(b), phone, HandshakeRole::responder);
        EventLog log(*receiver, true);
        // Both calls are pending when the error strikes, and both must fail with its text instead
        // of hanging.
        auto receiving = receiver->receive();
        auto connecting = receiver->connect();
        end->injectError("Connection reset by peer");
        EXPECT_EQ(failureOf([&] { runTask(std::move(receiving)); }), "HandshakeFailure: Connection reset by peer");
        EXPECT_EQ(failureOf([&] { runTask(std::move(connecting)); }), "HandshakeFailure: Connection reset by peer");
        test::pumpEvents();
        // The event carries the bare text of the link error; the prefix in the lines above belongs
        // to the exception.
        EXPECT_EQ(log.endings(), (std::vector<std::optional<std::string>>{"Connection reset by peer"}));
    }
    // The channel ends before the peer's offer: connect fails instead of waiting forever.
    auto [a, b] = makeMemoryChannelPair();
    auto sender = runner(std::move(a), laptop, HandshakeRole::initiator);
    EventLog log(*sender, true);
    auto connecting = sender->connect();
    runTask(b->close());
    EXPECT_EQ(failureOf([&] { runTask(std::move(connecting)); }),
              "HandshakeFailure: the connection closed before the handshake finished");
    test::pumpEvents();
    // A plain close is an end without a reason, although connect() still fails with a message of
    // its own.
    EXPECT_EQ(log.endings(), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(SessionRunnerTest, MalformedFrameEndsTheSessionWithOnePrefix) {
    Receiving r = receivingWithRawSender(true);
    auto receiving = r.runner->receive();
    runTask(std::move(r.connecting));
    // Frame 0 of 3 is well formed and counts as progress. Index 5 of the next frame lies outside 0
    // to 2 and ends the session.
    sendFrame(*r.peer, "0:3:abc");
    sendFrame(*r.peer, "5:3:");
    EXPECT_EQ(failureOf([&] { runTask(std::move(receiving)); }), "HandshakeFailure: frame index out of range");
    test::pumpEvents();
    // The reason contains the failure's type exactly once, even though the error passes through
    // several layers.
    EXPECT_EQ(r.log->endings(), (std::vector<std::optional<std::string>>{"HandshakeFailure: frame index out of range"}));
    // The bad frame must not be reported as progress, which leaves the one event for frame 0.
    EXPECT_EQ(r.log->all<TransferProgressed>().size(), 1u);
    // Closing after the failure ends the stream once more, then never again.
    runTask(r.runner->close());
    runTask(r.runner->close());
    test::pumpEvents();
    EXPECT_EQ(r.log->endings().size(), 2u);
    EXPECT_TRUE(r.log->closed);
}

TEST_F(SessionRunnerTest, OutOfOrderFramesAndEarlyCompleteAreHandled) {
    Receiving r = receivingWithRawSender(true);
    // Connected, but receive() has not been called yet; what arrives in the meantime is the point
    // of the test.
    runTask(std::move(r.connecting));
    const SharePayload payload = samplePayload(70'000);
    const TransferSender sender = runTask(TransferSender::prepare(backend, payload.encode(), *laptop, r.peerSession));
    ASSERT_EQ(sender.totalFrames(), 3);
    r.peer->send("complete");  // nobody receives yet: ignored
    r.peer->send("request", toBytes(ShareRequest{"", "Laptop", 1}.toJson().dump()));
    // Frames 2 and 0 come in before anyone asks for the payload and must be kept.
    for (std::int64_t i : {2, 0}) r.peer->send("frame", sender.frame(i).encode());
    // Makes sure that the runner has handled them before receive() is called, so the order is not
    // left to chance.
    test::pumpEvents();
    auto receiving = r.runner->receive();
    r.peer->send("frame", sender.frame(1).encode());
    r.peer->send("complete");
    EXPECT_EQ(runTask(std::move(receiving)), payload);
    test::pumpEvents();
    std::vector<std::int64_t> received;
    for (const auto& p : r.log->all<TransferProgressed>()) received.push_back(p.progress.received);
    // Progress counts frames and ignores their index, so the order 2, 0, 1 still reports 1, 2, 3.
    EXPECT_EQ(received, (std::vector<std::int64_t>{1, 2, 3}));
    // A request in the middle of a transfer is reported as its own event and does not disturb the
    // frames.
    EXPECT_EQ(r.log->all<RequestReceived>().size(), 1u);
    EXPECT_TRUE(r.log->endings().empty());
}

TEST_F(SessionRunnerTest, FramesWaitForVerificationAndCannotFlood) {
    {
        Receiving r = receivingWithRawSender(std::nullopt);  // nobody answers yet
        auto receiving = r.runner->receive();
        const SharePayload payload = samplePayload();
        const TransferSender sender = runTask(TransferSender::prepare(backend, payload.encode(), *laptop, r.peerSession));
        // The peer may send as soon as its own side of the handshake is done, which can be before
        // this user has answered.
        r.peer->send("frame", sender.frame(0).encode());
        r.peer->send("complete");
        test::pumpEvents();
        // Held frames are not processed, so no progress may show before the user agrees.
        EXPECT_TRUE(r.log->all<TransferProgressed>().empty());
        // Agreeing releases the held messages in order, which completes the payload without the
        // peer sending anything again.
        runTask(r.runner->verifyPeer(true, 1, false));
        EXPECT_EQ(runTask(std::move(receiving)), payload);
        runTask(std::move(r.connecting));
    }
    {
        Receiving r = receivingWithRawSender(std::nullopt);
        // The comparison is <=, so one message more than the limit is sent, and that one triggers
        // the refusal.
        for (std::size_t i = 0; i <= SessionRunner::kMaxHeldMessages; ++i) sendFrame(*r.peer, "0:1:x");
        test::pumpEvents();
        // Nobody answered here: the flood closes the open question as a rejection, and connect()
        // reports it that way. The real reason is found in the first ending.
        EXPECT_EQ(failureOf([&] { runTask(std::move(r.connecting)); }), "HandshakeFailure: the user rejected the peer");
        EXPECT_EQ(r.log->endings().front(), "HandshakeFailure: peer flooded the session");
        EXPECT_FALSE(r.peer->channel->isOpen());
    }
    // A rejected peer's early frames never count.
    Receiving r = receivingWithRawSender(std::nullopt);
    sendFrame(*r.peer, "0:1:x");
    test::pumpEvents();
    // With a no from the user, the frame sent earlier is dropped and never reaches the transfer.
    runTask(r.runner->verifyPeer(false, 1));
    EXPECT_THROW(runTask(std::move(r.connecting)), HandshakeFailure);
    test::pumpEvents();
    EXPECT_TRUE(r.log->all<TransferProgressed>().empty());
}

TEST_F(SessionRunnerTest, ManInTheMiddleIsRefused) {
    auto mallory = testing::makeIdentity(backend, "Mallory");
    // Mallory holds one end of each channel, so the sender and the receiver have no direct link
    // and each believes it is talking to the other.
    auto [toSender, senderEnd] = makeMemoryChannelPair();
    auto [toReceiver, receiverEnd] = makeMemoryChannelPair();
    RawPeer facingSender(std::move(toSender));
    RawPeer facingReceiver(std::move(toReceiver));
    auto sender = runner(std::move(senderEnd), laptop, HandshakeRole::initiator);
    auto receiver = runner(std::move(receiverEnd), phone, HandshakeRole::responder);
    EventLog sent(*sender, true);
    EventLog received(*receiver, true);
    // Both runners have to be waiting at the same time, because the messages of one are passed on
    // to the other.
    auto sending = sender->connect();
    auto receiving = receiver->connect();
    // Relay the commitments, then put in offers chosen after seeing both honest ones.
    facingSender.send("commit", runTask(facingReceiver.reader.nextBody("commit")));
    facingReceiver.send("commit", runTask(facingSender.reader.nextBody("commit")));
    // The honest offers are taken off the channels and go no further, so each runner still lacks
    // the offer that its commitment belongs to.
    runTask(facingSender.reader.nextBody("offer"));
    runTask(facingReceiver.reader.nextBody("offer"));
    // Each handshake plays the role opposite to that of the runner it faces. Its offers are valid
    // in themselves; they just do not fit the commitments relayed before.
    Handshake towardSender(backend, mallory, HandshakeRole::responder);
    Handshake towardReceiver(backend, mallory, HandshakeRole::initiator);
    facingSender.send("offer", runTask(towardSender.offer()).encode());
    facingReceiver.send("offer", runTask(towardReceiver.offer()).encode());
    // The commitment binds each side to its offer before it has seen the other's, which is why a
    // replacement chosen later is noticed.
    EXPECT_EQ(failureOf([&] { runTask(std::move(sending)); }), "HandshakeFailure: peer offer does not match its commitment");
    EXPECT_EQ(failureOf([&] { runTask(std::move(receiving)); }), "HandshakeFailure: peer offer does not match its commitment");
    test::pumpEvents();
    // The refusal comes before the users are asked, so nobody is shown a string that they might
    // confirm by mistake.
    EXPECT_TRUE(sent.all<VerifyPeerRequested>().empty());
    EXPECT_TRUE(received.all<VerifyPeerRequested>().empty());
}

}  // namespace
}  // namespace ostrel::link
