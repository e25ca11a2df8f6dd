#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

#include <QSemaphore>
#include <QTimer>

#include "application/data/sync/account_membership.h"
#include "application/data/sync/membership_merge.h"
#include "application/data/sync/sync_auth.h"
#include "application/data/sync/sync_messages.h"
#include "crypto/common/base64.h"
#include "tests/application/data/sync/session_fixture.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

using crypto::NodeRecord;
using crypto::NodeType;
using Outcome = SyncSession::RoundOutcome;

std::vector<NodeRecord> sortedNodes(VaultDao& dao) {
    std::vector<NodeRecord> nodes = dao.readAllNodes();
    std::sort(nodes.begin(), nodes.end(), [](const NodeRecord& a, const NodeRecord& b) { return a.id < b.id; });
    return nodes;
}

std::vector<std::string> roundTypes(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& type : log) {
        if (!type.starts_with("auth-")) out.push_back(type);
    }
    return out;
}

class SyncSessionTest : public SessionTest {
protected:
    // A card the peer copied, then changed on both devices (a field each).
    OpenNode cardChangedOnBothSides(const crypto::VaultSession& session, const OpenNode& root) {
        OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                       {.fields = {field("a", "password", "one")}});
        makePeer();
        wall.advance(1000);
        peer->wall.advance(1000);
        repo->treeWriter().updateNode({field("a", "password", "mine")}, card);
        peer->repo->treeWriter().updateNode({field("a", "password", "theirs"), field("b", "username", "x")}, card);
        return card;
    }

    // Both devices edit, then one syncNow over the given channels.
    void convergeOver(std::pair<std::unique_ptr<link::MessageChannel>, std::unique_ptr<link::MessageChannel>> ends) {
        crypto::VaultSession session = master();
        OpenNode root = rootOf(session);
        OpenNode card = cardChangedOnBothSides(session, root);
        repo->treeWriter().createChild("Mine", root, session, NodeType::secret).key.destroy();
        peer->repo->treeWriter().createChild("Theirs", root, session, NodeType::secret).key.destroy();
        ASSERT_NE(sync.syncRoot(), peerSync->syncRoot());

        auto a = sessionOf(true, std::move(ends.first), session);
        auto b = sessionOf(false, std::move(ends.second), session);
        EXPECT_EQ(runTask(a->syncNow()), Outcome::exchanged);
        EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
        EXPECT_EQ(sortedNodes(dao), sortedNodes(peer->dao));
        // Nothing left: the next round finds equal roots.
        EXPECT_EQ(runTask(b->syncNow()), Outcome::inSync);
        for (OpenNode* n : {&root, &card}) n->key.destroy();
    }

    // Whether the loop goes on turning: a timer of its own fires that many times.
    static bool loopTurns(int times) {
        int turns = 0;
        QTimer ticking;
        QObject::connect(&ticking, &QTimer::timeout, [&] { ++turns; });
        ticking.start(1);
        return runLoopUntil([&] { return turns >= times; });
    }

    // A round between A and B (B starts it unless `aOpens`), A's foreground pool held as the
    // message `heldAt` reaches A: the loop turns on and A sends no `withheld` until the pool
    // is free; then the round ends as ever. Returns the size of the message held at.
    std::size_t withheldOnlyUntilThePoolIsFree(const crypto::VaultSession& session, bool aOpens = false,
                                               const std::string& heldAt = "m1", const std::string& withheld = "d1") {
        std::unique_ptr<HeldPool> held;
        std::size_t heldAtBytes = 0;
        std::vector<std::string> sentByA;
        auto [ca, cb] = makeMemoryChannelPair();
        auto a = sessionOf(true,
                           std::make_unique<TapChannel>(
                               std::move(ca), [&](const link::WireMessage& m) { sentByA.push_back(m.type); },
                               [&](const link::WireMessage& m) {
                                   if (m.type != heldAt || held) return;
                                   heldAtBytes = m.body.size();
                                   held = std::make_unique<HeldPool>(foregroundPool());
                               }),
                           session, nullptr);
        auto b = sessionOf(false, std::move(cb), session, nullptr);
        QCoro::Task<Outcome> round = aOpens ? a->syncNow() : b->syncNow();
        EXPECT_TRUE(runLoopUntil([&] { return held != nullptr; }));
        if (!held) return 0;
        EXPECT_TRUE(loopTurns(50));
        EXPECT_EQ(std::count(sentByA.begin(), sentByA.end(), withheld), 0);
        held->release();
        EXPECT_EQ(runTask(std::move(round), std::chrono::seconds(60)), Outcome::exchanged);
        EXPECT_EQ(std::count(sentByA.begin(), sentByA.end(), withheld), 1);
        EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
        return heldAtBytes;
    }

    // 600 rows of 1 KiB this side has and the peer lacks, and options that send them in
    // about ten batches: a diff large enough to be read off the loop.
    SyncSession::Options manyRowsInSmallBatches() {
        for (int i = 0; i < 600; ++i) dao.writeNode(NodeRecord{"bulk-" + std::to_string(1000 + i), backend.randomBytes(1024)});
        SyncSession::Options small = patient();
        small.batchBytes = 64 * 1024;
        return small;
    }
};

TEST_F(SyncSessionTest, ConcurrentEditsConvergeOverMemory) {
    auto [a, b] = makeMemoryChannelPair();
    convergeOver({std::move(a), std::move(b)});
}

TEST_F(SyncSessionTest, ConcurrentEditsConvergeOverLoopbackTcp) {
    convergeOver(tcpPair());
}

// A peer whose clock runs two days fast: its version stays out here and the session says
// why the two do not get in sync; the peer itself sees nothing wrong with this device.
TEST_F(SyncSessionTest, APeerVersionStampedPastTheClockBoundIsReportedOnTheSession) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    makePeer();
    peer->wall.set(wall() + 2 * 24 * 3'600'000LL);
    peer->repo->treeWriter().updateNode({field("a", "password", "fast")}, card);
    wall.advance(1000);
    repo->treeWriter().updateNode({field("a", "password", "mine")}, card);

    auto [left, right] = makeMemoryChannelPair();
    auto a = sessionOf(true, std::move(left), session);
    auto b = sessionOf(false, std::move(right), session);
    EXPECT_FALSE(a->diffs().peerClockAhead());
    runTask(a->syncNow());
    EXPECT_TRUE(a->diffs().peerClockAhead());
    EXPECT_FALSE(b->diffs().peerClockAhead());
    EXPECT_EQ(stored(card).fields.front()["v"].get<std::string>(), "mine");
    for (OpenNode* n : {&root, &card}) n->key.destroy();
}

// Two devices with equal roots that both read the lean forms: "r1" and "r2" end the round
// on both sides, and the media exchange runs only where the inventories differ.
TEST_F(SyncSessionTest, EqualRootsEndAfterR1R2AndMediaRunsWhereInventoriesDiffer) {
    makePeer();
    crypto::VaultSession session = master();
    struct Case {
        const char* name;
        std::optional<std::int64_t> mediaA, mediaB;
        int mediaStarts;
    };
    const std::vector<Case> cases = {
        {"no inventory digest", std::nullopt, std::nullopt, 2},
        {"equal inventories", 7, 7, 0},
        {"different inventories", 7, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sentByA, sentByB;
        auto [ca, cb] = makeMemoryChannelPair();
        int mediaStarts = 0;
        const auto callbacks = [&](std::optional<std::int64_t> digest) {
            SyncSession::Callbacks made{.onStartMedia = [&] { ++mediaStarts; }};
            if (digest) made.mediaDigest = [digest] { return *digest; };
            return made;
        };
        auto a = sessionOf(true, std::make_unique<TapChannel>(std::move(ca), sentByA), session, nullptr, callbacks(c.mediaA));
        auto b = sessionOf(false, std::make_unique<TapChannel>(std::move(cb), sentByB), session, nullptr, callbacks(c.mediaB));
        EXPECT_EQ(runTask(a->syncNow()), Outcome::inSync);
        pumpEvents();
        EXPECT_EQ(roundTypes(sentByA), (std::vector<std::string>{"r1"}));
        EXPECT_EQ(roundTypes(sentByB), (std::vector<std::string>{"r2"}));
        EXPECT_TRUE(a->rounds().inSync());
        EXPECT_TRUE(b->rounds().inSync());
        EXPECT_EQ(mediaStarts, c.mediaStarts);
    }
}

TEST_F(SyncSessionTest, ConcurrentCallsShareOneFollowUpRound) {
    makePeer();
    crypto::VaultSession session = master();
    std::vector<std::string> sentByA, sentByB;
    auto [ca, cb] = makeMemoryChannelPair();
    // No call may wait for a round's time-out (the fixture's sessions have none in reach):
    // one that did would not end within the wait.
    auto a = sessionOf(true, std::make_unique<TapChannel>(std::move(ca), sentByA), session);
    auto b = sessionOf(false, std::make_unique<TapChannel>(std::move(cb), sentByB), session);
    ASSERT_EQ(runTask(a->syncNow()), Outcome::inSync);
    sentByA.clear();

    std::vector<Outcome> outcomes;
    const auto call = [&]() -> QCoro::Task<void> {
        QCoro::Task<Outcome> round = a->syncNow();
        outcomes.push_back(co_await std::move(round));
    };
    QCoro::Task<void> first = call();
    QCoro::Task<void> second = call();
    QCoro::Task<void> third = call();
    runLoopUntil([&] { return outcomes.size() == 3; });
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::inSync), 3);
    // One running round and one follow-up, however many callers.
    EXPECT_EQ(std::count(sentByA.begin(), sentByA.end(), "r1"), 2);
}

// An edit made while a round is under way (the peer found both equal as the round opened):
// the round carries it with the manifest of the few cells it changed, not the whole vault's
// (which is what the first edit after two devices link used to cost).
TEST_F(SyncSessionTest, AnEditMadeWhileARoundRunsTravelsWithoutTheWholeManifest) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    for (int i = 0; i < 300; ++i) {
        repo->treeWriter().createChild("Item " + std::to_string(i), root, session, NodeType::secret).key.destroy();
    }
    makePeer();
    SyncManifest::CellSet every;
    every.set();
    const std::size_t wholeManifest = sync_messages::encodeManifest(sync.fullManifest(), 0, every).size();

    auto [ca, cb] = makeMemoryChannelPair();
    bool edited = false;
    std::size_t manifestSent = 0;
    const auto editOnOpening = [&](const link::WireMessage& m) {
        if (m.type == "m1") manifestSent += m.body.size();
        if (m.type != "r1" || edited) return;
        edited = true;
        repo->treeWriter().createChild("Made meanwhile", root, session, NodeType::secret).key.destroy();
    };
    auto a = sessionOf(true, std::make_unique<TapChannel>(std::move(ca), editOnOpening), session);
    auto b = sessionOf(false, std::move(cb), session);
    EXPECT_EQ(runTask(a->syncNow()), Outcome::exchanged);
    ASSERT_TRUE(edited);
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    EXPECT_GT(manifestSent, 0u);
    EXPECT_LT(manifestSent, wholeManifest / 10);
    root.key.destroy();
}

// Once two devices were found holding the same, an edit travels one way only: the peer
// does not send back its old version of the row. An edit on both sides still travels both.
TEST_F(SyncSessionTest, AfterAgreeingOnlyWhatChangedSinceTravels) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    makePeer();
    int appliedOnA = 0;
    std::size_t manifestSent = 0;
    auto [ca, cb] = makeMemoryChannelPair();
    auto a = sessionOf(true, std::make_unique<TapChannel>(std::move(ca), [&](const link::WireMessage& m) {
        if (m.type == "m1") manifestSent = m.body.size();
    }), session, nullptr, {.onApplied = [&] { ++appliedOnA; }});
    auto b = sessionOf(false, std::move(cb), session);
    ASSERT_EQ(runTask(a->syncNow()), Outcome::inSync);
    // An m1 that lists no entry: the largest clock, a few cells, the tag and the nonce.
    SyncManifest::CellSet fewCells;
    for (std::size_t c : {1u, 2u, 3u, 4u}) fewCells.set(c);
    const std::size_t noEntries =
        sync_messages::encodeManifest(SyncManifest(), std::numeric_limits<std::int64_t>::max(), fewCells, true).size() + 40;

    wall.advance(1000);
    repo->treeWriter().updateNode({field("a", "password", "mine")}, card);
    EXPECT_EQ(runTask(a->syncNow()), Outcome::exchanged);
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    EXPECT_EQ(dao.readNode(card.id), peer->dao.readNode(card.id));
    EXPECT_EQ(appliedOnA, 0);
    // The peer changed none of the differing cells: the manifest lists no entries.
    EXPECT_GT(manifestSent, 0u);
    EXPECT_LE(manifestSent, noEntries);

    wall.advance(1000);
    peer->wall.advance(2000);
    repo->treeWriter().updateNode({field("a", "password", "mine again")}, card);
    peer->repo->treeWriter().updateNode({field("a", "password", "mine"), field("b", "username", "theirs")}, card);
    EXPECT_EQ(runTask(a->syncNow()), Outcome::exchanged);
    pumpEvents();
    runTask(b->syncNow());
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    EXPECT_EQ(dao.readNode(card.id), peer->dao.readNode(card.id));
    EXPECT_EQ(stored(card).fields.size(), 2u);
    EXPECT_GT(appliedOnA, 0);
    for (OpenNode* n : {&root, &card}) n->key.destroy();
}

// A peer driven by hand: it speaks the authentication with whatever a case gets wrong.
struct HandPeer {
    HandPeer(crypto::CryptoBackend& backend, std::unique_ptr<MemoryChannel> channel, Bytes secret)
        : backend(backend), end(std::move(channel)), secret(std::move(secret)) {
        QObject::connect(end.get(), &link::MessageChannel::messageReceived, end.get(),
                         [this](const link::WireMessage& m) { onMessage(m); });
        end->listen();
    }
    void onMessage(const link::WireMessage& m) {
        received.push_back(m.type);
        messages.push_back(m);
        if (m.type == "auth-hello" && !peer) {
            peer = sync_auth::decodeHello(m.body);
            transcript = sync_auth::transcriptOf(own, *peer);
            sealer = std::make_unique<sync_auth::MessageSealer>(
                backend, sync_auth::sessionKey(backend, crypto::SecureBytes::copyOf(secret), *transcript),
                transcript->weAreFirst);
        }
    }
    void hello(std::optional<Bytes> key) {
        own = sync_auth::Hello{backend.randomBytes(32), std::move(key)};
        send("auth-hello", sync_auth::encodeHello(own));
    }
    Bytes proof() const {
        return sync_auth::proof(backend, crypto::SecureBytes::copyOf(secret), *transcript, transcript->weAreFirst);
    }
    void send(const std::string& type, Bytes body) { runTask(end->send(link::WireMessage{type, std::move(body)})); }
    void sendSealed(const std::string& type, const Bytes& body) { send(type, sealer->seal(type, body)); }

    crypto::CryptoBackend& backend;
    std::unique_ptr<MemoryChannel> end;
    Bytes secret;
    sync_auth::Hello own;
    std::optional<sync_auth::Hello> peer;
    std::optional<sync_auth::Transcript> transcript;
    std::unique_ptr<sync_auth::MessageSealer> sealer;
    std::vector<std::string> received;
    std::vector<link::WireMessage> messages;
};

TEST_F(SyncSessionTest, AuthenticationFailuresAnswerNothingAfterwards) {
    makePeer();
    crypto::VaultSession session = master();
    const Bytes right = *hardwareSecret.stored();
    auto attackerIdentity = newIdentity("attacker");
    struct Case {
        const char* name;
        bool victimHasIdentity;
        Bytes secret;
        std::function<void(HandPeer&)> authenticate;
        bool allowed;
    };
    const auto sign = [&](HandPeer& p, bool rightPosition) {
        const bool position = rightPosition ? p.transcript->weAreFirst : !p.transcript->weAreFirst;
        return attackerIdentity->sign(backend, sync_auth::identityStatement(*p.transcript, position));
    };
    const std::vector<Case> cases = {
        {"all correct", true, right, [&](HandPeer& p) {
             p.send("auth-proof", p.proof());
             p.sendSealed("auth-id", sync_auth::encodeIdentityProof({attackerIdentity->signingKeyPair.publicKey, sign(p, true)}));
         }, true},
        {"wrong secret", false, Bytes(32, 0x01), [&](HandPeer& p) { p.send("auth-proof", p.proof()); }, false},
        {"bad proof length", false, right, [&](HandPeer& p) {
             Bytes proof = p.proof();
             proof.pop_back();
             p.send("auth-proof", proof);
         }, false},
        {"auth-id not JSON", true, right, [&](HandPeer& p) {
             p.send("auth-proof", p.proof());
             p.sendSealed("auth-id", toBytes("not json"));
         }, false},
        {"bad signature", true, right, [&](HandPeer& p) {
             p.send("auth-proof", p.proof());
             p.sendSealed("auth-id", sync_auth::encodeIdentityProof({attackerIdentity->signingKeyPair.publicKey, sign(p, false)}));
         }, false},
        {"identity required but missing", true, right, [&](HandPeer& p) { p.send("auth-proof", p.proof()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [victimEnd, attackerEnd] = makeMemoryChannelPair();
        auto victim = sessionOf(true, std::move(victimEnd), session,
                                c.victimHasIdentity ? newIdentity("victim") : nullptr);
        HandPeer attacker(backend, std::move(attackerEnd), c.secret);
        attacker.hello(attackerIdentity->signingKeyPair.publicKey);
        ASSERT_TRUE(runLoopUntil([&] { return static_cast<bool>(attacker.transcript); }));
        c.authenticate(attacker);
        pumpEvents();
        attacker.sendSealed("r1", sync_messages::encodeRoot({.root = 1}));
        const auto answers = [&] { return std::count(attacker.received.begin(), attacker.received.end(), "r2"); };
        // An allowed peer's answer is waited for (a busy machine may take longer than any
        // fixed time); a refused one is given the time to answer that it must not use.
        if (c.allowed) {
            EXPECT_TRUE(runLoopUntil([&] { return answers() > 0; }));
        } else {
            pumpEvents(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(victim->auth().syncAllowed(), c.allowed);
        EXPECT_EQ(answers(), c.allowed ? 1 : 0);
    }
}

// A root message reads the same from JSON and from the binary form, which is the smaller;
// a cut or foreign body reads as nothing, and a member this device does not know is skipped.
TEST_F(SyncSessionTest, RootMessagesReadTheSameInEitherForm) {
    sync_messages::Root root{.root = -5, .hlc = 1'734'400'000'000'000, .digest = 9, .reads = 2, .media = -7};
    root.buckets = SyncManifest::BucketHashes{};
    (*root.buckets)[3] = 42;
    root.since = sync_messages::Root::Since{.agreed = 11, .delta = SyncManifest::encodeBucketDelta({}, *root.buckets)};
    root.cells = sync_messages::Root::Cells{};
    root.cells->buckets.set(3);
    root.cells->hashes.push_back(SyncManifest::CellHashes{1, 2, 3});
    const Bytes json = sync_messages::encodeRoot(root);
    const Bytes binary = sync_messages::encodeRoot(root, true);
    EXPECT_LT(binary.size(), json.size());
    // A later round's opening, the most frequent message, with values as large as they come:
    // under two thirds.
    constexpr std::int64_t kLarge = -8'123'456'789'012'345'678;
    const sync_messages::Root opening{.root = kLarge,
                                      .hlc = root.hlc,
                                      .since = sync_messages::Root::Since{kLarge, root.since->delta},
                                      .reads = 2,
                                      .media = kLarge};
    EXPECT_LT(sync_messages::encodeRoot(opening, true).size() * 3, sync_messages::encodeRoot(opening).size() * 2);
    for (const Bytes& body : {json, binary}) {
        const std::optional<sync_messages::Root> read = sync_messages::decodeRoot(body);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->root, root.root);
        EXPECT_EQ(read->hlc, root.hlc);
        EXPECT_EQ(read->buckets, root.buckets);
        ASSERT_TRUE(read->since);
        EXPECT_EQ(read->since->agreed, 11);
        EXPECT_EQ(read->since->delta, root.since->delta);
        EXPECT_EQ(read->digest, root.digest);
        ASSERT_TRUE(read->cells);
        EXPECT_EQ(read->cells->buckets, root.cells->buckets);
        EXPECT_EQ(read->cells->hashes, root.cells->hashes);
        EXPECT_EQ(read->reads, 2);
        EXPECT_EQ(read->media, root.media);
    }
    Bytes cut = binary;
    cut.pop_back();
    Bytes unknown = sync_messages::encodeRoot({.root = 3}, true);
    unknown.insert(unknown.begin() + 1, {'z', 0, 2, 0xAA, 0xBB});
    EXPECT_FALSE(sync_messages::decodeRoot(cut));
    EXPECT_FALSE(sync_messages::decodeRoot(toBytes("not a root")));
    ASSERT_TRUE(sync_messages::decodeRoot(unknown));
    EXPECT_EQ(sync_messages::decodeRoot(unknown)->root, 3);
}

// A peer that does not say it reads the lean forms gets its messages with their nonces and
// ends an in-sync round with "insync", as before; one that says so gets them without and
// needs no "insync".
TEST_F(SyncSessionTest, EachPeerGetsTheFormsItSaysItReads) {
    makePeer();
    crypto::VaultSession session = master();
    auto [deviceEnd, peerEnd] = makeMemoryChannelPair();
    auto device = sessionOf(false, std::move(deviceEnd), session);
    HandPeer peer(backend, std::move(peerEnd), *hardwareSecret.stored());
    peer.hello(std::nullopt);
    ASSERT_TRUE(runLoopUntil([&] { return static_cast<bool>(peer.transcript); }));
    peer.send("auth-proof", peer.proof());
    pumpEvents();
    ASSERT_TRUE(device->auth().syncAllowed());
    const std::int64_t root = peerSync->syncRoot();
    // What each r2 costs beyond its body: the tag, and the nonce unless left out.
    const auto answer = [&](std::int64_t reads) -> std::size_t {
        const std::size_t before = peer.messages.size();
        peer.sendSealed("r1", sync_messages::encodeRoot({.root = root, .reads = reads}));
        if (!runLoopUntil([&] { return peer.messages.size() > before; })) return 0;
        const link::WireMessage& r2 = peer.messages.back();
        EXPECT_EQ(r2.type, "r2");
        const std::optional<Bytes> opened = peer.sealer->open(r2.type, r2.body);
        if (!opened) return 0;
        EXPECT_EQ(sync_messages::decodeRoot(*opened)->reads, sync_messages::kReads);
        return r2.body.size() - opened->size();
    };
    EXPECT_EQ(answer(1), 40u);
    EXPECT_FALSE(device->rounds().inSync());
    // Boxes without their nonce open here too.
    peer.send("insync", peer.sealer->seal("insync", {}, true));
    EXPECT_TRUE(runLoopUntil([&] { return device->rounds().inSync(); }));
    // The lean peer: no nonce from now on, and its equal roots end the round at once.
    EXPECT_EQ(answer(2), 16u);
    EXPECT_TRUE(device->rounds().inSync());
    // Such a box is taken once, and only at its place in the order.
    const Bytes box = peer.sealer->seal("r1", sync_messages::encodeRoot({.root = root, .reads = 2}), true);
    const Bytes later = peer.sealer->seal("r1", sync_messages::encodeRoot({.root = root, .reads = 2}), true);
    const std::size_t before = peer.messages.size();
    peer.send("r1", later);
    peer.send("r1", box);
    peer.send("r1", box);
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.messages.size(), before + 1);
}

TEST_F(SyncSessionTest, ADeviceRelayedToItselfIsRefused) {
    makePeer();
    crypto::VaultSession session = master();
    for (bool withIdentity : {false, true}) {
        SCOPED_TRACE(withIdentity);
        auto identity = withIdentity ? newIdentity("device") : nullptr;
        auto [d1, x1] = makeMemoryChannelPair();
        auto [d2, x2] = makeMemoryChannelPair();
        // Whatever the device says on one connection comes back to it on the other.
        MemoryChannel* x1Raw = x1.get();
        MemoryChannel* x2Raw = x2.get();
        QObject::connect(x1Raw, &link::MessageChannel::messageReceived, x1Raw,
                         [x2Raw](const link::WireMessage& m) { runTask(x2Raw->send(m)); });
        QObject::connect(x2Raw, &link::MessageChannel::messageReceived, x2Raw,
                         [x1Raw](const link::WireMessage& m) { runTask(x1Raw->send(m)); });
        x1->listen();
        x2->listen();
        // A device talking to itself never completes the authentication: the attempt ends
        // at the time-out, which is what this test waits for.
        SyncSession::Options ending = patient();
        ending.authTimeout = std::chrono::milliseconds(2000);
        auto s1 = sessionOf(true, std::move(d1), session, identity, {}, ending);
        auto s2 = sessionOf(true, std::move(d2), session, identity, {}, ending);
        EXPECT_NE(runTask(s1->syncNow()), Outcome::inSync);
        EXPECT_FALSE(s1->auth().syncAllowed());
        EXPECT_FALSE(s2->auth().syncAllowed());
    }
}

TEST_F(SyncSessionTest, AnInjectedOrReplayedMessageIsDropped) {
    makePeer();
    crypto::VaultSession session = master();
    auto [a, ma] = makeMemoryChannelPair();
    auto [mb, b] = makeMemoryChannelPair();
    // A man in the middle forwards everything and keeps a copy.
    std::vector<link::WireMessage> fromA;
    std::vector<std::string> fromB;
    MemoryChannel* maRaw = ma.get();
    MemoryChannel* mbRaw = mb.get();
    QObject::connect(maRaw, &link::MessageChannel::messageReceived, maRaw, [&, mbRaw](const link::WireMessage& m) {
        fromA.push_back(m);
        runTask(mbRaw->send(m));
    });
    QObject::connect(mbRaw, &link::MessageChannel::messageReceived, mbRaw, [&, maRaw](const link::WireMessage& m) {
        fromB.push_back(m.type);
        runTask(maRaw->send(m));
    });
    ma->listen();
    mb->listen();
    auto sa = sessionOf(true, std::move(a), session);
    auto sb = sessionOf(false, std::move(b), session);
    ASSERT_EQ(runTask(sa->syncNow()), Outcome::inSync);
    const auto r1 = std::find_if(fromA.begin(), fromA.end(), [](const link::WireMessage& m) { return m.type == "r1"; });
    ASSERT_NE(r1, fromA.end());
    const link::WireMessage replay = *r1;
    link::WireMessage forged = replay;
    forged.body.back() ^= 1;
    link::WireMessage plain{"r1", sync_messages::encodeRoot({.root = 5})};
    for (const link::WireMessage& injected : {replay, forged, plain}) runTask(mbRaw->send(injected));
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(std::count(fromB.begin(), fromB.end(), "r2"), 1);
    // The session itself goes on.
    EXPECT_EQ(runTask(sa->syncNow()), Outcome::inSync);
}

// A diff larger than one message may be on a TCP channel (8 MiB) leaves in batches that
// each fit under that cap, and every batch is applied: without batching the first message
// is refused by the channel and the roots never meet. The order of the batches is not what
// this checks (one TCP stream keeps it of itself); AManyRowDiffIsReadOffTheLoopAndArrivesInOrder does.
TEST_F(SyncSessionTest, ALargeDiffArrivesInBatchesOverTcp) {
    makePeer();
    crypto::VaultSession session = master();
    // About 12 MiB of rows the peer lacks (sealed bytes need not open to travel).
    for (int i = 0; i < 24; ++i) {
        dao.writeNode(NodeRecord{"bulk-" + std::to_string(i), backend.randomBytes(512 * 1024)});
    }
    std::vector<std::string> sentByB;
    auto [ca, cb] = tcpPair();
    std::vector<std::string> failures;
    auto a = sessionOf(true, std::move(ca), session, nullptr, {.onFailure = [&](const std::string& f) { failures.push_back(f); }});
    auto b = sessionOf(false, std::make_unique<TapChannel>(std::move(cb), sentByB), session);
    EXPECT_EQ(runTask(b->syncNow(), std::chrono::seconds(60)), Outcome::exchanged);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    EXPECT_TRUE(peer->dao.readNode("bulk-23"));
    EXPECT_GT(a->wire().bytesSent(), 12u * 1024 * 1024);
}


// Keeps a reading connection busy on a thread of its own until released.
class HeldReader {
public:
    explicit HeldReader(std::shared_ptr<ReadConnection> reader) : m_reader(std::move(reader)) {
        if (m_reader == nullptr) throw std::logic_error("the sync has no reading connection");
        m_thread = std::thread([this] {
            m_reader->read([this](SQLite::Database&) {
                m_inside.release();
                m_held.acquire();
            });
        });
        m_inside.acquire();
    }
    ~HeldReader() { release(); }
    void release() {
        if (!m_thread.joinable()) return;
        m_held.release();
        m_thread.join();
    }

private:
    std::shared_ptr<ReadConnection> m_reader;
    QSemaphore m_inside, m_held;
    std::thread m_thread;
};

// The manifest of a whole vault that opens a round is written out and packed on the pool
// (on the loop it held it for some fifty milliseconds): with the pool held as the peer's
// answer arrives, no manifest leaves until the pool is free.
TEST_F(SyncSessionTest, AWholeVaultsOpeningManifestIsWrittenOutOffTheLoop) {
    crypto::VaultSession session = master();
    makePeer();
    db->transaction([&] {
        for (int i = 0; i < 6000; ++i) dao.writeNode(NodeRecord{"many-" + std::to_string(i), backend.randomBytes(32)});
    });
    withheldOnlyUntilThePoolIsFree(session, true, "r2", "m1");
}

// A whole vault's diff is read off the loop through a connection of its own (read on the
// loop it held it for a seventh of a second before the first batch was packed) and its
// batches, each sent once its rows are read, arrive in order.
TEST_F(SyncSessionTest, AManyRowDiffIsReadOffTheLoopAndArrivesInOrder) {
    crypto::VaultSession session = master();
    makePeer();
    const SyncSession::Options small = manyRowsInSmallBatches();
    // The connection it reads through is busy: a diff read on the loop would not wait.
    HeldReader holding(sync.reader());
    std::vector<std::string> sentByA;
    bool manifestIn = false;
    auto [ca, cb] = makeMemoryChannelPair();
    auto a = sessionOf(true,
                       std::make_unique<TapChannel>(std::move(ca), [&](const link::WireMessage& m) { sentByA.push_back(m.type); },
                                                    [&](const link::WireMessage& m) { manifestIn = manifestIn || m.type == "m1"; }),
                       session, nullptr, {}, small);
    std::vector<std::size_t> rowsAtApply;
    auto b = sessionOf(false, std::move(cb), session, nullptr,
                       {.onApplied = [&] { rowsAtApply.push_back(peer->dao.readAllNodes().size()); }}, small);
    QCoro::Task<Outcome> round = b->syncNow();
    ASSERT_TRUE(runLoopUntil([&] { return manifestIn; }));
    // The loop turns on while the rows wait for the connection; nothing of the diff leaves.
    EXPECT_TRUE(loopTurns(100));
    EXPECT_EQ(std::count(sentByA.begin(), sentByA.end(), "d1"), 0);
    holding.release();
    EXPECT_EQ(runTask(std::move(round), std::chrono::seconds(60)), Outcome::exchanged);
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    EXPECT_GE(std::count(sentByA.begin(), sentByA.end(), "d1"), 8);
    // One write per batch, each adding rows, in the order sent.
    EXPECT_TRUE(std::adjacent_find(rowsAtApply.begin(), rowsAtApply.end(), std::greater_equal<>()) == rowsAtApply.end());
}


// A large diff starts with a small batch and grows to the full size: the peer starts writing
// once the first one is packed, sent and unpacked, and a full-size first batch kept it
// waiting for all of that.
TEST_F(SyncSessionTest, ALargeDiffStartsWithASmallBatchThatTheNextOnesOutgrow) {
    crypto::VaultSession session = master();
    makePeer();
    const SyncSession::Options small = manyRowsInSmallBatches();
    std::vector<std::size_t> batchSizes;
    auto [ca, cb] = makeMemoryChannelPair();
    auto a = sessionOf(true,
                       std::make_unique<TapChannel>(std::move(ca), [&](const link::WireMessage& m) {
                           if (m.type == "d1") batchSizes.push_back(m.body.size());
                       }),
                       session, nullptr, {}, small);
    auto b = sessionOf(false, std::move(cb), session, nullptr, {}, small);
    EXPECT_EQ(runTask(b->syncNow(), std::chrono::seconds(60)), Outcome::exchanged);
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    ASSERT_GE(batchSizes.size(), 4u);
    const std::size_t largest = *std::max_element(batchSizes.begin(), batchSizes.end());
    EXPECT_LE(batchSizes.front() * 4, largest);
    EXPECT_LE(largest, small.batchBytes);
    // Growing batch by batch up to the full size.
    EXPECT_LT(batchSizes[0], batchSizes[1]);
    EXPECT_LT(batchSizes[1], batchSizes[2]);
}


// The side sending everything is gone (its peer hung up, the session closed) while its worker
// still waits to read the rows: what the worker hands back later reaches no deleted session.
TEST_F(SyncSessionTest, ASessionClosedWhileItsRowsAreReadOffTheLoopIsNotCalledBackAfterwards) {
    crypto::VaultSession session = master();
    makePeer();
    const SyncSession::Options small = manyRowsInSmallBatches();
    HeldReader holding(sync.reader());
    bool manifestIn = false;
    auto [ca, cb] = makeMemoryChannelPair();
    auto a = sessionOf(true,
                       std::make_unique<TapChannel>(std::move(ca), [](const link::WireMessage&) {},
                                                    [&](const link::WireMessage& m) { manifestIn = manifestIn || m.type == "m1"; }),
                       session, nullptr, {}, small);
    auto b = sessionOf(false, std::move(cb), session, nullptr, {}, small);
    QCoro::Task<Outcome> round = b->syncNow();
    ASSERT_TRUE(runLoopUntil([&] { return manifestIn; }));
    pumpEvents(std::chrono::milliseconds(20));
    a.reset();
    // Freed memory is scribbled over, so that a call into the old session fails loudly.
    std::vector<std::unique_ptr<char[]>> reuse;
    for (int i = 0; i < 64; ++i) {
        reuse.push_back(std::make_unique<char[]>(sizeof(SyncSession)));
        std::memset(reuse.back().get(), 0xA5, sizeof(SyncSession));
    }
    holding.release();
    EXPECT_NE(runTask(std::move(round), std::chrono::seconds(60)), Outcome::exchanged);
    pumpEvents(std::chrono::milliseconds(200));
}

// A diff in many batches: each is unpacked while the one before is written, yet they are
// written in the order sent, a row both sides changed is merged, and what the peer sent
// after them (its manifest, which this side answers) is handled only once all are in.
TEST_F(SyncSessionTest, ADiffInManyBatchesIsWrittenInOrderBeforeWhatFollowsIt) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = cardChangedOnBothSides(session, root);
    constexpr int kRows = 40;
    for (int i = 0; i < kRows; ++i) {
        dao.writeNode(NodeRecord{"bulk-" + std::to_string(100 + i), backend.randomBytes(4 * 1024)});
    }
    SyncSession::Options small = patient();
    small.batchBytes = 16 * 1024;
    std::vector<std::string> sentByB;
    std::vector<std::size_t> rowsAtApply, sentAtApply;
    const auto bulkRows = [&] {
        std::size_t n = 0;
        for (const NodeRecord& row : peer->dao.readAllNodes()) n += row.id.starts_with("bulk-") ? 1 : 0;
        return n;
    };
    std::vector<std::string> failures;
    auto [ca, cb] = makeMemoryChannelPair();
    auto a = sessionOf(true, std::move(ca), session, nullptr, {}, small);
    auto b = sessionOf(false, std::make_unique<TapChannel>(std::move(cb), sentByB), session, nullptr,
                       {.onApplied = [&] {
                            // A slow writer: the peer's later messages arrive meanwhile.
                            pumpEvents(std::chrono::milliseconds(5));
                            rowsAtApply.push_back(bulkRows());
                            sentAtApply.push_back(sentByB.size());
                        },
                        .onFailure = [&](const std::string& f) { failures.push_back(f); }},
                       small);
    EXPECT_EQ(runTask(b->syncNow(), std::chrono::seconds(60)), Outcome::exchanged);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    EXPECT_EQ(bulkRows(), static_cast<std::size_t>(kRows));
    // One write per batch, each adding rows.
    ASSERT_GE(rowsAtApply.size(), 8u);
    EXPECT_TRUE(std::is_sorted(rowsAtApply.begin(), rowsAtApply.end(), std::less_equal<>()) &&
                std::adjacent_find(rowsAtApply.begin(), rowsAtApply.end()) == rowsAtApply.end());
    EXPECT_EQ(rowsAtApply.back(), static_cast<std::size_t>(kRows));
    // B answered A's manifest (its "d2") only after the last batch was written.
    const auto answer = std::find(sentByB.begin(), sentByB.end(), "d2");
    ASSERT_NE(answer, sentByB.end());
    const auto answeredAt = static_cast<std::size_t>(answer - sentByB.begin());
    for (std::size_t at : sentAtApply) EXPECT_LE(at, answeredAt);
    EXPECT_EQ(dao.readNode(card.id), peer->dao.readNode(card.id));
    EXPECT_EQ(stored(card).fields.size(), 2u);
    for (OpenNode* n : {&root, &card}) n->key.destroy();
}


// A batch is written a piece at a time, the loop turning between pieces (written at once,
// a batch of a whole vault's grants held it for fifty milliseconds); the batch still counts
// as one write, and what follows it waits for its last piece.
TEST_F(SyncSessionTest, ABatchIsWrittenInPiecesWithTheLoopTurningBetweenThem) {
    crypto::VaultSession session = master();
    makePeer();
    constexpr std::size_t kRows = 40;
    for (std::size_t i = 0; i < kRows; ++i) {
        dao.writeNode(NodeRecord{"bulk-" + std::to_string(100 + i), backend.randomBytes(1024)});
    }
    SyncSession::Options pieces = patient();
    pieces.writtenRowsMost = 8;
    const auto bulkRows = [&] {
        std::size_t n = 0;
        for (const NodeRecord& row : peer->dao.readAllNodes()) n += row.id.starts_with("bulk-") ? 1 : 0;
        return n;
    };
    std::vector<std::size_t> seenBetween;
    std::size_t applied = 0;
    auto [ca, cb] = makeMemoryChannelPair();
    auto a = sessionOf(true, std::move(ca), session, nullptr, {}, pieces);
    auto b = sessionOf(false, std::move(cb), session, nullptr, {.onApplied = [&] { ++applied; }}, pieces);
    QTimer turning;
    QObject::connect(&turning, &QTimer::timeout, [&] { seenBetween.push_back(bulkRows()); });
    turning.start(0);
    EXPECT_EQ(runTask(b->syncNow(), std::chrono::seconds(60)), Outcome::exchanged);
    turning.stop();
    EXPECT_EQ(bulkRows(), kRows);
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    EXPECT_EQ(applied, 1u);
    EXPECT_TRUE(std::any_of(seenBetween.begin(), seenBetween.end(), [](std::size_t n) { return n > 0 && n < kRows; }));
}

// A peer's large manifest is decoded on the pool (a whole vault's held the loop for fifty
// milliseconds).
TEST_F(SyncSessionTest, APeersManifestIsDecodedOffTheLoop) {
    crypto::VaultSession session = master();
    makePeer();
    dao.writeNode(NodeRecord{"only-here", backend.randomBytes(256)});
    // Enough rows that B's manifest is no edit's.
    for (int i = 0; i < 2000; ++i) peer->dao.writeNode(NodeRecord{"there-" + std::to_string(1000 + i), backend.randomBytes(64)});
    EXPECT_GE(withheldOnlyUntilThePoolIsFree(session), 16u * 1024);
    EXPECT_TRUE(peer->dao.readNode("only-here"));
    EXPECT_TRUE(dao.readNode("there-2999"));
}

// Against a peer's small manifest (one changed row), a whole vault's own is compared on the
// pool, not on the loop.
TEST_F(SyncSessionTest, AWholeVaultsManifestIsComparedOffTheLoop) {
    crypto::VaultSession session = master();
    for (int i = 0; i < 2100; ++i) dao.writeNode(NodeRecord{"both-" + std::to_string(1000 + i), backend.randomBytes(32)});
    makePeer();
    dao.writeNode(NodeRecord{"only-here", backend.randomBytes(256)});
    // Small enough to be decoded on the loop: only the comparing waits for the pool.
    EXPECT_LT(withheldOnlyUntilThePoolIsFree(session), 16u * 1024);
    EXPECT_TRUE(peer->dao.readNode("only-here"));
}

// A whole folder's copy onto a device that lacks it: the receiver unpacks and writes every
// batch and opens every grant and node while the vault's pool, below the loop, is busy with
// other work (on a loaded machine it gets what the rest leaves): only the merge's own
// computing waits for that pool. The pool is held from the second batch on: the first
// batches of a copy are its smallest, the size of an edit's.
TEST_F(SyncSessionTest, AManyBatchCopyIsWrittenAndItsGrantsOpenedWhileTheVaultPoolIsBusy) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    makePeer();
    constexpr int kSecrets = 80;
    for (int i = 0; i < kSecrets; ++i) {
        repo->treeWriter()
            .createChild("Secret " + std::to_string(i), root, session, NodeType::secret,
                         {.fields = {field("a", "password", std::string(200, 'p'))}})
            .key.destroy();
    }
    // What the sender's own model holds opened, to be found on the receiver.
    const SessionReadModel& own = repo->reads().readModel(session);
    const std::size_t grants = own.grants().size();
    const auto readable = std::count_if(own.grants().begin(), own.grants().end(),
                                        [](const OpenedGrantPtr& entry) { return entry->readable(); });
    SyncSession::Options small = patient();
    small.batchBytes = 16 * 1024;
    std::unique_ptr<HeldPool> held;
    std::vector<std::string> sentByA;
    auto [ca, cb] = makeMemoryChannelPair();
    auto a = sessionOf(true, std::make_unique<TapChannel>(std::move(ca), sentByA), session, nullptr, {}, small);
    int batchesReceived = 0;
    auto b = sessionOf(false,
                       std::make_unique<TapChannel>(std::move(cb), TapChannel::Observer{},
                                                    [&](const link::WireMessage& m) {
                                                        if (m.type == "d1" && ++batchesReceived == 2) {
                                                            held = std::make_unique<HeldPool>();
                                                        }
                                                    }),
                       session, nullptr, {}, small);
    QCoro::Task<Outcome> round = b->syncNow();
    // Every grant opened, and every node the sender reads (the merge reads the folders that
    // gained children from them).
    const auto opened = [&] {
        const SessionReadModel* model = peer->repo->reads().heldModel(session);
        if (model == nullptr || model->grants().size() != grants) return false;
        return std::all_of(model->grants().begin(), model->grants().end(),
                           [](const OpenedGrantPtr& entry) { return entry->opened; }) &&
               std::count_if(model->grants().begin(), model->grants().end(),
                             [](const OpenedGrantPtr& entry) { return entry->readable(); }) == readable;
    };
    EXPECT_TRUE(runLoopUntil(opened, std::chrono::seconds(20)));
    EXPECT_GE(std::count(sentByA.begin(), sentByA.end(), "d1"), 4);
    ASSERT_TRUE(held);
    held->release();
    EXPECT_EQ(runTask(std::move(round), std::chrono::seconds(60)), Outcome::exchanged);
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    root.key.destroy();
}

// Memberships merged as in the program: what a merge refuses does not count.
class SyncSessionMembershipTest : public SessionTest {
protected:
    SyncSessionMembershipTest() : SessionTest(mergeMembershipDocuments) {}

    void store(VaultDao& to, const AccountMembership& membership) {
        to.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(membership.toBytes()));
    }
};

// After two devices agreed, one writes what the other's merge refuses (another device
// renamed, unsigned) beside an edit. The other keeps its copy, which the writer then lacks:
// that copy travels back, and the two meet at one root.
TEST_F(SyncSessionMembershipTest, AMembershipTheOtherSideRefusedComesBackAndTheRootsMeet) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    const crypto::AsymmetricKeyPair laptop = backend.generateEd25519KeyPair();
    const crypto::AsymmetricKeyPair exchange = backend.generateX25519KeyPair();
    AccountMembership held = AccountMembership::create(100, backend, exchange.publicKey, laptop.publicKey, "Laptop");
    const DeviceEntry named = held.directory.entryFor(laptop.publicKey)->namedBy(laptop, backend);
    held = held.withDirectory(DeviceDirectory().withDevice(named));
    store(dao, held);
    makePeer();
    auto [ca, cb] = makeMemoryChannelPair();
    auto a = sessionOf(true, std::move(ca), session);
    auto b = sessionOf(false, std::move(cb), session);
    ASSERT_EQ(runTask(a->syncNow()), Outcome::inSync);

    DeviceEntry renamed = named;
    renamed.name = "OLD LAPTOP - lost, remove me";
    renamed.updated += 1000;
    renamed.nameSignature.reset();
    store(peer->dao, held.withDirectory(DeviceDirectory().withDevice(renamed)));
    peer->repo->treeWriter().createChild("Renamed", root, session, NodeType::secret).key.destroy();
    ASSERT_EQ(runTask(b->syncNow()), Outcome::exchanged);
    EXPECT_EQ(sync.syncRoot(), peerSync->syncRoot());
    EXPECT_EQ(peer->dao.readSetting(DeviceSync::kMembershipSetting), dao.readSetting(DeviceSync::kMembershipSetting));
    EXPECT_EQ(runTask(a->syncNow()), Outcome::inSync);
    root.key.destroy();
}

}  // namespace
}  // namespace ostrel::test
