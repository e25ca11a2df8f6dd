#include <gtest/gtest.h>

#include <QThreadPool>

#include <array>
#include <cstring>
#include <fstream>
#include <semaphore>
#include <sstream>

#include <sodium.h>

#include "crypto/primitives/crypto_errors.h"
#include "link/pairing/handshake_exchange.h"
#include "link/handshake_failure.h"
#include "link/share/share_request.h"
#include "link/share/transfer_sender.h"
#include "link/share/session_runner.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/held_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using test::makeMemoryChannelPair;
using test::runTask;
using testing::failureOf;
using testing::RawPeer;

// Hands out real X25519 pairs and keeps the second half of each private key, masked, so
// that the record itself never matches a scan of memory.
class KeyRecordingBackend : public crypto::DefaultCryptoBackend {
public:
    static constexpr std::uint8_t kMask = 0xa5;
    crypto::AsymmetricKeyPair generateX25519KeyPair() override {
        crypto::AsymmetricKeyPair pair = DefaultCryptoBackend::generateX25519KeyPair();
        std::array<std::uint8_t, 16> masked{};
        for (std::size_t i = 0; i < masked.size(); ++i) masked[i] = pair.privateKey.bytes()[16 + i] ^ kMask;
        keys.push_back(masked);
        return pair;
    }
    std::vector<std::array<std::uint8_t, 16>> keys;
};

// Whether the allocator's heap, live blocks and freed ones alike, still holds the second
// half of a recorded key (a freed block's first bytes are where the allocator keeps its
// own pointers, so the first half may be gone while the rest lingers).
bool heapHolds(const std::array<std::uint8_t, 16>& masked) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool found = false;
    while (!found && std::getline(maps, line)) {
        if (line.find("[heap]") == std::string::npos) continue;
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> start >> dash >> end;
        std::array<std::uint8_t, 16> key{};  // on the stack, which is not scanned
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = masked[i] ^ KeyRecordingBackend::kMask;
        found = memmem(reinterpret_cast<const void*>(start), end - start, key.data(), key.size()) != nullptr;
        sodium_memzero(key.data(), key.size());
    }
    return found;
}

// Keeps a runner's events; answers its verification requests when told to.
struct EventLog {
    EventLog(SessionRunner& runner, std::optional<bool> answer, bool pin = true) {
        QObject::connect(&runner, &SessionRunner::sessionEvent, &context, [this, &runner, answer, pin](const SessionEvent& e) {
            events.push_back(e);
            if (answer && std::holds_alternative<VerifyPeerRequested>(e)) runner.verifyPeer(*answer, 1234, pin);
        });
        QObject::connect(&runner, &SessionRunner::sessionEventsClosed, &context, [this] { closed = true; });
    }
    template <typename E>
    std::vector<E> all() const {
        std::vector<E> out;
        for (const auto& e : events)
            if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
        return out;
    }
    std::vector<std::optional<std::string>> endings() const {
        std::vector<std::optional<std::string>> out;
        for (const auto& e : all<SessionEnded>()) out.push_back(e.reason);
        return out;
    }

    std::vector<SessionEvent> events;
    bool closed = false;
    QObject context;
};

SharePayload samplePayload(std::size_t valueBytes = 10) {
    ShareNode secret{"Bank", "secret", "bank", std::nullopt, {Json{{"i", "1"}, {"k", "password"}, {"v", std::string(valueBytes, 'p')}}}, {}};
    return SharePayload{ShareScope::secrets, {secret}, "Laptop", 1700000000000, std::nullopt};
}

class SessionRunnerTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::FixedBackend> shared = std::make_shared<testing::FixedBackend>();
    testing::FixedBackend& backend = *shared;
    std::shared_ptr<const DeviceIdentity> laptop = testing::makeIdentity(backend, "Laptop");
    std::shared_ptr<const DeviceIdentity> phone = testing::makeIdentity(backend, "Phone");
    std::shared_ptr<InMemoryPeerStore> senderPeers = std::make_shared<InMemoryPeerStore>();

    std::unique_ptr<SessionRunner> runner(std::unique_ptr<MessageChannel> channel, std::shared_ptr<const DeviceIdentity> id,
                                          HandshakeRole role, std::shared_ptr<PeerStore> store = nullptr,
                                          std::shared_ptr<crypto::CryptoBackend> with = nullptr) {
        if (!store) store = std::make_shared<InMemoryPeerStore>();
        return std::make_unique<SessionRunner>(with ? with : shared, std::move(channel), id, store, role);
    }

    // A responder runner on one end, a hand-driven sender on the other, both through
    // the handshake.
    struct Receiving {
        std::unique_ptr<SessionRunner> runner;
        std::unique_ptr<EventLog> log;
        std::unique_ptr<RawPeer> peer;
        PairedSession peerSession;
        QCoro::Task<const PairedSession*> connecting;
    };
    Receiving receivingWithRawSender(std::optional<bool> answer) {
        auto [a, b] = makeMemoryChannelPair();
        Receiving r;
        r.peer = std::make_unique<RawPeer>(std::move(a));
        r.runner = runner(std::move(b), phone, HandshakeRole::responder);
        r.log = std::make_unique<EventLog>(*r.runner, answer, false);
        auto peerSide = r.peer->handshake(backend, laptop, HandshakeRole::initiator);
        r.connecting = r.runner->connect();
        r.peerSession = runTask(std::move(peerSide));
        return r;
    }
    void sendFrame(RawPeer& peer, const std::string& body) { peer.send("frame", toBytes(body)); }

    // A sender (over `senderBackend` when given) and a receiver joined by memory channels,
    // connected and verified.
    struct Connected {
        std::unique_ptr<SessionRunner> sender;
        std::unique_ptr<SessionRunner> receiver;
        std::unique_ptr<EventLog> sent;
        std::unique_ptr<EventLog> received;
    };
    Connected connectedOverMemory(std::shared_ptr<crypto::CryptoBackend> senderBackend = nullptr) {
        auto [a, b] = makeMemoryChannelPair();
        Connected c;
        c.sender = runner(std::move(a), laptop, HandshakeRole::initiator, senderPeers, std::move(senderBackend));
        c.receiver = runner(std::move(b), phone, HandshakeRole::responder);
        c.sent = std::make_unique<EventLog>(*c.sender, true);
        c.received = std::make_unique<EventLog>(*c.receiver, true, false);
        auto receiverConnect = c.receiver->connect();
        runTask(c.sender->connect());
        runTask(std::move(receiverConnect));
        return c;
    }

    void transferEndToEnd(std::unique_ptr<MessageChannel> dialled, std::unique_ptr<MessageChannel> accepted,
                          std::size_t valueBytes) {
        auto sender = runner(std::move(dialled), laptop, HandshakeRole::initiator, senderPeers);
        auto receiver = runner(std::move(accepted), phone, HandshakeRole::responder);
        EventLog sent(*sender, true);
        EventLog received(*receiver, true, false);
        auto receiving = receiver->receive();
        auto receiverConnect = receiver->connect();
        const PairedSession* session = runTask(sender->connect());
        EXPECT_EQ(session->peerName, "Phone");
        EXPECT_EQ(runTask(std::move(receiverConnect))->shortAuthenticationString, session->shortAuthenticationString);
        const SharePayload payload = samplePayload(valueBytes);
        runTask(sender->send(payload));
        const SharedPayload got = runTask(std::move(receiving));
        EXPECT_EQ(*got, payload);
        EXPECT_EQ(runTask(receiver->receive()), got);  // the same payload on every call, not a copy
        test::pumpEvents();

        const auto asked = sent.all<VerifyPeerRequested>();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].peerName, "Phone");
        EXPECT_EQ(asked[0].peerFingerprint, phone->fingerprint());
        EXPECT_EQ(asked[0].shortAuthenticationString, session->shortAuthenticationString);
        const auto offered = received.all<PayloadOffered>();
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0].peerName, "Laptop");
        const auto progress = received.all<TransferProgressed>();
        ASSERT_FALSE(progress.empty());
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
    transferEndToEnd(std::move(a), std::move(b), 100'000);
}

TEST_F(SessionRunnerTest, TransfersOverLoopbackTcp) {
    auto pair = testing::connectLoopback();
    transferEndToEnd(std::move(pair.dialled), std::move(pair.accepted), 200'000);
}

TEST_F(SessionRunnerTest, RejectionAndEarlyEndsFailConnect) {
    {
        auto [a, b] = makeMemoryChannelPair();
        auto sender = runner(std::move(a), laptop, HandshakeRole::initiator);
        auto receiver = runner(std::move(b), phone, HandshakeRole::responder);
        EventLog sent(*sender, false);
        EventLog received(*receiver, std::nullopt);
        auto receiverConnect = receiver->connect();
        EXPECT_EQ(failureOf([&] { runTask(sender->connect()); }), "HandshakeFailure: the user rejected the peer");
        EXPECT_EQ(failureOf([&] { runTask(sender->send(samplePayload())); }), "HandshakeFailure: not connected");
        // A second answer changes nothing.
        runTask(sender->verifyPeer(true, 1, true));
        EXPECT_TRUE(runTask(senderPeers->all()).empty());
        EXPECT_EQ(received.all<VerifyPeerRequested>().size(), 1u);
    }
    {
        // A link error ends the session with the error's text.
        auto [a, b] = makeMemoryChannelPair();
        test::MemoryChannel* end = b.get();
        auto receiver = runner(std::move(b), phone, HandshakeRole::responder);
        EventLog log(*receiver, true);
        auto receiving = receiver->receive();
        auto connecting = receiver->connect();
        end->injectError("Connection reset by peer");
        EXPECT_EQ(failureOf([&] { runTask(std::move(receiving)); }), "HandshakeFailure: Connection reset by peer");
        EXPECT_EQ(failureOf([&] { runTask(std::move(connecting)); }), "HandshakeFailure: Connection reset by peer");
        test::pumpEvents();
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
    EXPECT_EQ(log.endings(), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(SessionRunnerTest, MalformedFrameEndsTheSessionWithOnePrefix) {
    Receiving r = receivingWithRawSender(true);
    auto receiving = r.runner->receive();
    runTask(std::move(r.connecting));
    sendFrame(*r.peer, "0:3:abc");
    sendFrame(*r.peer, "5:3:");
    EXPECT_EQ(failureOf([&] { runTask(std::move(receiving)); }), "HandshakeFailure: frame index out of range");
    test::pumpEvents();
    EXPECT_EQ(r.log->endings(), (std::vector<std::optional<std::string>>{"HandshakeFailure: frame index out of range"}));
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
    runTask(std::move(r.connecting));
    const SharePayload payload = samplePayload(70'000);
    const TransferSender sender = runTask(TransferSender::prepare(backend, payload.encode(), *laptop, r.peerSession));
    ASSERT_EQ(sender.totalFrames(), 3);
    r.peer->send("complete");  // nobody receives yet: ignored
    r.peer->send("request", toBytes(ShareRequest{"", "Laptop", 1}.toJson().dump()));
    for (std::int64_t i : {2, 0}) r.peer->send("frame", sender.frame(i).encode());
    test::pumpEvents();
    auto receiving = r.runner->receive();
    r.peer->send("frame", sender.frame(1).encode());
    r.peer->send("complete");
    EXPECT_EQ(*runTask(std::move(receiving)), payload);
    test::pumpEvents();
    std::vector<std::int64_t> received;
    for (const auto& p : r.log->all<TransferProgressed>()) received.push_back(p.progress.received);
    EXPECT_EQ(received, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(r.log->all<RequestReceived>().size(), 1u);
    EXPECT_TRUE(r.log->endings().empty());
}

TEST_F(SessionRunnerTest, FramesWaitForVerificationAndCannotFlood) {
    {
        Receiving r = receivingWithRawSender(std::nullopt);  // nobody answers yet
        auto receiving = r.runner->receive();
        const SharePayload payload = samplePayload();
        const TransferSender sender = runTask(TransferSender::prepare(backend, payload.encode(), *laptop, r.peerSession));
        r.peer->send("frame", sender.frame(0).encode());
        r.peer->send("complete");
        test::pumpEvents();
        EXPECT_TRUE(r.log->all<TransferProgressed>().empty());
        runTask(r.runner->verifyPeer(true, 1, false));
        EXPECT_EQ(*runTask(std::move(receiving)), payload);
        runTask(std::move(r.connecting));
    }
    {
        Receiving r = receivingWithRawSender(std::nullopt);
        for (std::size_t i = 0; i <= SessionRunner::kMaxHeldMessages; ++i) sendFrame(*r.peer, "0:1:x");
        test::pumpEvents();
        EXPECT_EQ(failureOf([&] { runTask(std::move(r.connecting)); }), "HandshakeFailure: the user rejected the peer");
        EXPECT_EQ(r.log->endings(),
                  (std::vector<std::optional<std::string>>{"HandshakeFailure: peer flooded the session", std::nullopt}));
        EXPECT_FALSE(r.peer->channel->isOpen());
    }
    // A rejected peer's early frames never count.
    Receiving r = receivingWithRawSender(std::nullopt);
    sendFrame(*r.peer, "0:1:x");
    test::pumpEvents();
    runTask(r.runner->verifyPeer(false, 1));
    EXPECT_THROW(runTask(std::move(r.connecting)), HandshakeFailure);
    test::pumpEvents();
    EXPECT_TRUE(r.log->all<TransferProgressed>().empty());
}

TEST_F(SessionRunnerTest, ManInTheMiddleIsRefused) {
    auto mallory = testing::makeIdentity(backend, "Mallory");
    auto [toSender, senderEnd] = makeMemoryChannelPair();
    auto [toReceiver, receiverEnd] = makeMemoryChannelPair();
    RawPeer facingSender(std::move(toSender));
    RawPeer facingReceiver(std::move(toReceiver));
    auto sender = runner(std::move(senderEnd), laptop, HandshakeRole::initiator);
    auto receiver = runner(std::move(receiverEnd), phone, HandshakeRole::responder);
    EventLog sent(*sender, true);
    EventLog received(*receiver, true);
    auto sending = sender->connect();
    auto receiving = receiver->connect();
    // Relay the commitments, then put in offers chosen after seeing both honest ones.
    facingSender.send("commit", runTask(facingReceiver.reader.nextBody("commit")));
    facingReceiver.send("commit", runTask(facingSender.reader.nextBody("commit")));
    runTask(facingSender.reader.nextBody("offer"));
    runTask(facingReceiver.reader.nextBody("offer"));
    facingSender.send("offer", testing::freshOffer(backend, mallory));
    facingReceiver.send("offer", testing::freshOffer(backend, mallory));
    EXPECT_EQ(failureOf([&] { runTask(std::move(sending)); }), "HandshakeFailure: peer offer does not match its commitment");
    EXPECT_EQ(failureOf([&] { runTask(std::move(receiving)); }), "HandshakeFailure: peer offer does not match its commitment");
    test::pumpEvents();
    EXPECT_TRUE(sent.all<VerifyPeerRequested>().empty());
    EXPECT_TRUE(received.all<VerifyPeerRequested>().empty());
}

// Against a silent peer only the commitment leaves, whatever the role: nothing of the
// offer goes out before the peer has committed to its own.
TEST_F(SessionRunnerTest, RevealsNothingBeforeThePeerCommits) {
    for (HandshakeRole role : {HandshakeRole::initiator, HandshakeRole::responder}) {
        auto [a, b] = makeMemoryChannelPair();
        testing::ChannelRecorder silent(*b);
        auto side = runner(std::move(a), laptop, role);
        auto connecting = side->connect();
        test::pumpEvents(30ms);
        ASSERT_EQ(silent.messages.size(), 1u);
        EXPECT_EQ(silent.messages[0].type, "commit");
        EXPECT_EQ(silent.messages[0].body.size(), Handshake::kCommitmentBytes);
    }
}

TEST_F(SessionRunnerTest, CloseDuringConnectFailsItAndLeavesNoEphemeralKey) {
    if (testing::kSanitizedBuild) GTEST_SKIP() << "the sanitizer's allocator keeps no [heap] to scan";
    auto recordingOwner = std::make_shared<KeyRecordingBackend>();
    KeyRecordingBackend& recording = *recordingOwner;
    auto [a, b] = makeMemoryChannelPair();
    testing::ChannelRecorder silent(*b);
    SessionRunner side(recordingOwner, std::move(a), laptop, std::make_shared<InMemoryPeerStore>(), HandshakeRole::initiator);
    EventLog log(side, std::nullopt);
    auto receiving = side.receive();
    auto connecting = side.connect();
    test::pumpEvents();
    ASSERT_EQ(recording.keys.size(), 1u);
    ASSERT_TRUE(heapHolds(recording.keys[0]));  // the waiting handshake holds it
    runTask(side.close());
    EXPECT_FALSE(heapHolds(recording.keys[0]));
    EXPECT_EQ(failureOf([&] { runTask(std::move(connecting), 1s); }), "HandshakeFailure: the session was closed");
    EXPECT_EQ(failureOf([&] { runTask(std::move(receiving), 1s); }), "HandshakeFailure: the session was closed");
    test::pumpEvents();
    EXPECT_EQ(log.endings(), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(log.closed);
}

// The signature is computed on a worker thread; a runner deleted meanwhile fails the
// send when the worker is done instead of touching what is gone.
TEST_F(SessionRunnerTest, ARunnerDeletedWhileItsSignatureIsComputedFailsTheSend) {
    Connected c = connectedOverMemory();
    // Every worker is held until the runner is gone, so the signature cannot be ready
    // before the send first waits for it. The holds share the semaphore: the last of them
    // may start only after the test has ended.
    QThreadPool& pool = *QThreadPool::globalInstance();
    auto release = std::make_shared<std::counting_semaphore<>>(0);
    const int workers = pool.maxThreadCount();
    for (int i = 0; i < workers; ++i) pool.start([release] { release->acquire(); });
    auto sending = c.sender->send(samplePayload());  // one frame: it waits for the signature at once
    c.sender.reset();
    release->release(workers);
    EXPECT_EQ(failureOf([&] { runTask(std::move(sending), 5s); }), "HandshakeFailure: the session was closed");
}

// The signing job shares the backend: when the runner and the backend's other owner both
// go while it signs, the backend stays until the job is done with it.
TEST_F(SessionRunnerTest, TheBackendOutlivesItsOwnersWhileASignatureIsComputed) {
    auto record = std::make_shared<testing::HeldBackend::Record>();
    auto held = std::make_shared<testing::HeldBackend>(record);
    Connected c = connectedOverMemory(held);
    record->armed = true;
    auto sending = c.sender->send(samplePayload());
    record->entered.acquire();
    c.sender.reset();
    held.reset();
    EXPECT_FALSE(record->gone);
    record->released.release();
    EXPECT_EQ(failureOf([&] { runTask(std::move(sending), 5s); }), "HandshakeFailure: the session was closed");
    EXPECT_TRUE(record->waitUntilGone());
    EXPECT_FALSE(record->goneWhileWorking);
}

// A peer that never finishes its part, silent or sending what the handshake ignores, is
// dropped at the deadline.
TEST_F(SessionRunnerTest, ASilentOrDrippingPeerMeetsTheHandshakeDeadline) {
    for (bool dripping : {false, true}) {
        auto [a, b] = makeMemoryChannelPair();
        RawPeer peer(std::move(b));
        auto side = runner(std::move(a), phone, HandshakeRole::responder);
        side->setHandshakeDeadline(100ms);
        EventLog log(*side, true);
        auto connecting = side->connect();
        if (dripping) {
            peer.send("commit", Bytes(32, 1));
            for (int i = 0; i < 20 && peer.channel->isOpen(); ++i) {
                peer.send("noise");
                test::pumpEvents(10ms);
            }
        }
        EXPECT_EQ(failureOf([&] { runTask(std::move(connecting)); }), "HandshakeFailure: the handshake timed out");
        test::pumpEvents();
        EXPECT_FALSE(peer.channel->isOpen()) << dripping;
        ASSERT_FALSE(log.endings().empty());
        EXPECT_EQ(log.endings()[0], "HandshakeFailure: the handshake timed out");
    }
}

// The same garbage fails connect() with the same HandshakeFailure, whether it arrived
// before our first message went out or while we waited for the peer's.
TEST_F(SessionRunnerTest, GarbageFailsConnectWithOneErrorWhateverTheTiming) {
    for (bool beforeConnect : {true, false}) {
        auto raw = testing::connectRawClient();
        auto side = runner(std::move(raw.accepted), phone, HandshakeRole::responder);
        const QByteArray garbage("\0\0\0\0junk", 8);  // a message of length zero
        if (beforeConnect) {
            raw.socket->write(garbage);
            raw.socket->flush();
            test::pumpEvents(30ms);
        }
        auto connecting = side->connect();
        if (!beforeConnect) {
            test::pumpEvents(30ms);
            raw.socket->write(garbage);
        }
        EXPECT_EQ(failureOf([&] { runTask(std::move(connecting)); }),
                  "HandshakeFailure: peer declared an invalid message length")
            << beforeConnect;
    }
}

// Frames wait for the verification, but only frames of a chunk's size: a larger one is
// refused as it arrives, and no message larger than a frame is taken from the channel
// at all, so what a peer can park before it is verified is bounded in bytes.
TEST_F(SessionRunnerTest, MessagesLargerThanAFrameAreRefusedOnArrival) {
    const struct {
        const char* type;
        std::size_t bodyBytes;
        const char* ending;
    } cases[] = {
        {"frame", TransferFrame::kMaxBodyBytes + 1, "HandshakeFailure: frame chunk is too large"},
        {"offer", 64 * 1024, "peer declared an invalid message length"},
        {"noise", SessionRunner::kMaxIncomingBytes, "peer declared an invalid message length"},
    };
    for (const auto& c : cases) {
        Receiving r = receivingWithRawSender(std::nullopt);
        sendFrame(*r.peer, "0:1:" + std::string(TransferFrame::kFrameSize, 'x'));  // a full chunk waits
        test::pumpEvents();
        EXPECT_TRUE(r.peer->channel->isOpen()) << c.type;
        r.peer->send(c.type, Bytes(c.bodyBytes, 'x'));
        EXPECT_EQ(failureOf([&] { runTask(std::move(r.connecting)); }), "HandshakeFailure: the user rejected the peer");
        test::pumpEvents();
        ASSERT_FALSE(r.log->endings().empty()) << c.type;
        EXPECT_EQ(r.log->endings()[0], c.ending) << c.type;
        EXPECT_FALSE(r.peer->channel->isOpen()) << c.type;
    }
}

// A device in the middle that plays each leg honestly, as the peer of each side: both
// users are asked to compare codes, and each code comes from its own leg. A fresh key on
// the phone moves the phone's code and leaves the laptop's: nothing the middle fixed in
// advance ties the two legs' codes together, so the users see them differ.
TEST_F(SessionRunnerTest, AnHonestRelayLeavesTheTwoLegsWithIndependentCodes) {
    auto laptopId = testing::makeIdentity(backend, "Laptop", 0x11);
    auto phoneId = testing::makeIdentity(backend, "Phone", 0x22);
    auto mallory = testing::makeIdentity(backend, "Mallory", 0x33);
    const auto relay = [&](std::uint8_t phoneKey) {
        auto laptopSide = std::make_shared<testing::FixedBackend>();
        auto phoneSide = std::make_shared<testing::FixedBackend>();
        testing::FixedBackend middle;
        laptopSide->queueX25519Private(Bytes(32, 0x41));
        phoneSide->queueX25519Private(Bytes(32, phoneKey));
        middle.queueX25519Private(Bytes(32, 0x61));
        middle.queueX25519Private(Bytes(32, 0x62));
        auto [toLaptop, laptopEnd] = makeMemoryChannelPair();
        auto [toPhone, phoneEnd] = makeMemoryChannelPair();
        RawPeer towardLaptop(std::move(toLaptop));
        RawPeer towardPhone(std::move(toPhone));
        SessionRunner sender(laptopSide, std::move(laptopEnd), laptopId, std::make_shared<InMemoryPeerStore>(),
                             HandshakeRole::initiator);
        SessionRunner receiver(phoneSide, std::move(phoneEnd), phoneId, std::make_shared<InMemoryPeerStore>(),
                               HandshakeRole::responder);
        EventLog sent(sender, std::nullopt);
        EventLog received(receiver, std::nullopt);
        auto senderConnect = sender.connect();
        auto receiverConnect = receiver.connect();
        auto legToLaptop = towardLaptop.handshake(middle, mallory, HandshakeRole::responder);
        auto legToPhone = towardPhone.handshake(middle, mallory, HandshakeRole::initiator);
        const PairedSession laptopLeg = runTask(std::move(legToLaptop));
        const PairedSession phoneLeg = runTask(std::move(legToPhone));
        test::pumpEvents();
        const auto laptopAsked = sent.all<VerifyPeerRequested>();
        const auto phoneAsked = received.all<VerifyPeerRequested>();
        EXPECT_EQ(laptopAsked.size(), 1u);
        EXPECT_EQ(phoneAsked.size(), 1u);
        for (const auto& asked : {laptopAsked, phoneAsked}) {
            for (const auto& a : asked) EXPECT_EQ(a.peerFingerprint, mallory->fingerprint());
        }
        const std::string laptopCode = laptopAsked.empty() ? "" : laptopAsked[0].shortAuthenticationString;
        const std::string phoneCode = phoneAsked.empty() ? "" : phoneAsked[0].shortAuthenticationString;
        EXPECT_EQ(laptopCode, laptopLeg.shortAuthenticationString);
        EXPECT_EQ(phoneCode, phoneLeg.shortAuthenticationString);
        return std::pair{laptopCode, phoneCode};
    };
    const auto [laptopCode, phoneCode] = relay(0x51);
    const auto [laptopCodeAgain, phoneCodeWithNewKey] = relay(0x52);
    EXPECT_NE(laptopCode, phoneCode);
    EXPECT_EQ(laptopCode, laptopCodeAgain);
    EXPECT_NE(phoneCode, phoneCodeWithNewKey);
}

}  // namespace
}  // namespace ostrel::link
