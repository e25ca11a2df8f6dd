#include "application/data/sync/sync_session.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "application/core/async/detach.h"
#include "application/core/async/worker_pool.h"
#include "application/data/sync/diff_codec.h"
#include "application/data/sync/sync_messages.h"
#include "crypto/primitives/constant_time.h"
#include "link/lan/purpose_gateway.h"

namespace ostrel {

namespace {

constexpr const char* kR1 = "r1";
constexpr const char* kR2 = "r2";
constexpr const char* kInSync = "insync";
constexpr const char* kM1 = "m1";
constexpr const char* kD1 = "d1";
constexpr const char* kM2 = "m2";
constexpr const char* kD2 = "d2";
constexpr const char* kDone = "done";

// The challenges a device has sent, in every session: a peer that offers one of them
// as its own is relaying this device's words back to it.
class IssuedChallenges {
public:
    static constexpr std::size_t kKept = 4096;
    void add(const Bytes& challenge) {
        m_list.push_back(challenge);
        if (m_list.size() > kKept) m_list.pop_front();
    }
    bool contains(const Bytes& challenge) const {
        return std::find(m_list.begin(), m_list.end(), challenge) != m_list.end();
    }

private:
    std::deque<Bytes> m_list;
};

// Per device: in one process (tests, tools) several devices may speak to each other.
IssuedChallenges& issuedChallenges(const DeviceSync& device) {
    static std::map<const DeviceSync*, IssuedChallenges> issued;
    return issued[&device];
}

// The cells of every bucket whose hashes differ between the two sets.
SyncManifest::CellSet cellsDiffering(const SyncManifest::BucketHashes& mine, const SyncManifest::BucketHashes& theirs) {
    SyncManifest::BucketSet buckets;
    for (std::size_t i = 0; i < SyncManifest::kBuckets; ++i) buckets.set(i, mine[i] != theirs[i]);
    return SyncManifest::cellsOf(buckets);
}

}  // namespace

SyncSession::SyncSession(std::unique_ptr<link::MessageChannel> channel, VaultRepository& repository,
                         DeviceSync& deviceSync, const crypto::VaultSession& session, crypto::SecureBytes hardwareSecret,
                         crypto::CryptoBackend& backend, std::shared_ptr<const link::DeviceIdentity> identity,
                         Callbacks callbacks, Options options)
    : m_channel(std::move(channel)),
      m_repository(repository),
      m_deviceSync(deviceSync),
      m_session(session),
      m_secret(std::move(hardwareSecret)),
      m_backend(backend),
      m_identity(std::move(identity)),
      m_callbacks(std::move(callbacks)),
      m_options(options) {
    connect(m_channel.get(), &link::MessageChannel::messageReceived, this,
            [this](const link::WireMessage& message) { onMessage(message); });
    connect(m_channel.get(), &link::MessageChannel::errorOccurred, this, [this](const std::string&) { onEnded(); });
    connect(m_channel.get(), &link::MessageChannel::incomingEnded, this, [this] { onEnded(); });
    m_channel->listen();
}

SyncSession::~SyncSession() {
    *m_alive = false;
    m_secret.destroy();
    if (m_channel) disconnect(m_channel.get(), nullptr, this, nullptr);
    for (Completer<bool>& waiter : std::exchange(m_sendIdle, {})) waiter.complete(false);
    // The channel may be in the middle of the signal that ended this session: it goes on
    // the next turn of the event loop.
    link::dropChannel(std::move(m_channel));
}

bool SyncSession::syncAllowed() const {
    return m_macVerified && (!m_identity || m_identityReceived) && !m_blocked;
}


void SyncSession::observe(const std::optional<std::int64_t>& hlc) {
    if (hlc) m_repository.observeClock(*hlc);
}

void SyncSession::agree(const SyncManifest::BucketHashes& buckets) {
    m_agreed = Agreed{sync_messages::digestOf(buckets), buckets};
}

// ---- Sending ----

void SyncSession::queue(const std::string& type, Bytes body, bool sealed, std::optional<Completer<bool>> sent) {
    if (sealed) {
        if (!m_sealer) {
            if (sent) sent->complete(false);
            return;
        }
        body = m_sealer->seal(type, body);
    }
    m_outbox.push_back(Outgoing{link::WireMessage{type, std::move(body)}, std::move(sent)});
    if (!m_pumping) detach(this, pump());
}

QCoro::Task<void> SyncSession::pump() {
    m_pumping = true;
    const std::shared_ptr<bool> alive = m_alive;
    while (*alive && !m_outbox.empty()) {
        Outgoing next = std::move(m_outbox.front());
        m_outbox.pop_front();
        bool handed = false;
        if (m_channel && m_channel->isOpen()) {
            const std::size_t size = next.message.type.size() + 1 + next.message.body.size();
            try {
                QCoro::Task<void> sent = m_channel->send(std::move(next.message));
                co_await std::move(sent);
                if (!*alive) co_return;
                m_bytesSent += size;
                handed = true;
            } catch (const std::exception& error) {
                if (!*alive) co_return;
                fail(error.what());
            }
        }
        if (next.sent) next.sent->complete(handed);
    }
    if (!*alive) co_return;
    m_pumping = false;
    for (Completer<bool>& waiter : std::exchange(m_sendIdle, {})) waiter.complete(true);
}

QCoro::Task<void> SyncSession::sendDiff(std::string type, VaultSnapshot diff) {
    // Encoded and packed on the worker pool, each batch a job of its own, and handed to the
    // channel in order as each is ready: a whole vault's diff held the loop for a second
    // here, and the first batch left only once the last was packed.
    const std::shared_ptr<bool> alive = m_alive;
    std::vector<QFuture<Bytes>> packing;
    for (VaultSnapshot& part : DeviceSync::batches(std::move(diff), m_options.batchBytes)) {
        packing.push_back(QtConcurrent::run(vaultPool(), [part = std::make_shared<const VaultSnapshot>(std::move(part))] {
            return diff_codec::pack(part->toBytes());
        }));
    }
    for (QFuture<Bytes>& batch : packing) {
        Bytes body = co_await batch;
        if (!*alive) co_return;
        queue(type, std::move(body));
    }
}

void SyncSession::sendRevocation(const Bytes& notice) {
    queue(kRevoked, notice);
}

QCoro::Task<bool> SyncSession::sendMedia(link::WireMessage message) {
    Completer<bool> sent;
    if (!syncAllowed() || !message.type.starts_with(kMediaPrefix)) co_return false;
    queue(message.type, std::move(message.body), true, sent);
    const bool handed = co_await sent;
    co_return handed;
}

void SyncSession::fail(const std::string& why) {
    if (m_callbacks.onFailure) m_callbacks.onFailure(why);
    finishRound(RoundOutcome::failed);
}

// ---- Receiving ----

void SyncSession::onMessage(const link::WireMessage& message) {
    m_inbox.push_back(message);
    if (m_draining) return;
    // A handler may end this session (a removal notice tears it down) before drain() first
    // waits, so the owner is taken before the task starts, never after.
    const QPointer<QObject> owner(this);
    QCoro::Task<void> draining = drain();
    detach(owner.data(), std::move(draining));
}

QCoro::Task<void> SyncSession::drain() {
    m_draining = true;
    const std::shared_ptr<bool> alive = m_alive;
    while (*alive && !m_inbox.empty()) {
        link::WireMessage message = std::move(m_inbox.front());
        m_inbox.pop_front();
        try {
            QCoro::Task<void> handled = handle(std::move(message));
            co_await std::move(handled);
        } catch (const std::exception&) {
            // A message that cannot be handled has no further effect and no answer.
        }
    }
    if (*alive) m_draining = false;
}

void SyncSession::onEnded() {
    if (m_authWaiter) m_authWaiter->complete(false);
    finishRound(RoundOutcome::closed);
    if (m_followUp) m_followUp->done.complete(RoundOutcome::closed);
    if (m_closed) return;
    m_closed = true;
    if (m_callbacks.onClosed) m_callbacks.onClosed();
}

QCoro::Task<void> SyncSession::close() {
    if (!m_channel) co_return;
    // What is queued goes out before the channel closes: the removal notice for a peer
    // that was just refused is the last thing it hears from us.
    if (m_pumping) {
        const std::shared_ptr<bool> alive = m_alive;
        Completer<bool> idle;
        m_sendIdle.push_back(idle);
        co_await idle;
        if (!*alive || !m_channel) co_return;
    }
    disconnect(m_channel.get(), nullptr, this, nullptr);
    QCoro::Task<void> closing = m_channel->close();
    co_await std::move(closing);
    if (m_authWaiter) m_authWaiter->complete(false);
    finishRound(RoundOutcome::closed);
}

// ---- Authentication ----

void SyncSession::startAuth() {
    if (m_ownHello) return;
    sync_auth::Hello hello;
    hello.challenge = m_backend.randomBytes(sync_auth::kChallengeBytes);
    if (m_identity) hello.signingKey = m_identity->signingKeyPair.publicKey;
    issuedChallenges(m_deviceSync).add(hello.challenge);
    m_ownHello = hello;
    queue(kHello, sync_auth::encodeHello(hello), false);
}

void SyncSession::onHello(ByteView body) {
    if (m_peerHello) return;
    const std::optional<sync_auth::Hello> hello = sync_auth::decodeHello(body);
    if (!hello) return;
    // A challenge of our own, or our own key, coming back: the peer is a mirror.
    if (issuedChallenges(m_deviceSync).contains(hello->challenge) ||
        (m_identity && hello->signingKey && *hello->signingKey == m_identity->signingKeyPair.publicKey)) {
        m_blocked = true;
        return;
    }
    startAuth();
    m_peerHello = hello;
    m_transcript = sync_auth::transcriptOf(*m_ownHello, *m_peerHello);
    if (!m_transcript) {
        m_blocked = true;
        return;
    }
    m_sealer = std::make_unique<sync_auth::MessageSealer>(
        m_backend, sync_auth::sessionKey(m_backend, m_secret, *m_transcript), m_transcript->weAreFirst);
    queue(kProof, sync_auth::proof(m_backend, m_secret, *m_transcript, m_transcript->weAreFirst), false);
    if (m_identity) {
        const Bytes statement = sync_auth::identityStatement(*m_transcript, m_transcript->weAreFirst);
        queue(kIdentity, sync_auth::encodeIdentityProof(
                             {m_identity->signingKeyPair.publicKey, m_identity->sign(m_backend, statement)}));
    }
}

void SyncSession::onProof(ByteView body) {
    m_proofReceived = true;
    if (m_transcript) {
        const Bytes expected = sync_auth::proof(m_backend, m_secret, *m_transcript, !m_transcript->weAreFirst);
        if (crypto::constantTimeEquals(expected, body)) m_macVerified = true;
    }
    maybeCompleteAuth();
    // Whoever does not hold the account's secret has nothing more to say.
    if (m_transcript && !m_macVerified && m_callbacks.onRefused) m_callbacks.onRefused();
}

void SyncSession::onIdentity(ByteView body) {
    m_identityReceived = true;
    const std::optional<sync_auth::IdentityProof> proof = sync_auth::decodeIdentityProof(body);
    const bool announced = proof && m_peerHello && m_peerHello->signingKey && *m_peerHello->signingKey == proof->publicKey;
    const bool own = proof && m_identity && proof->publicKey == m_identity->signingKeyPair.publicKey;
    if (!announced || own || !m_transcript ||
        !m_backend.verify(sync_auth::identityStatement(*m_transcript, !m_transcript->weAreFirst), proof->publicKey,
                          proof->signature)) {
        m_blocked = true;
        maybeCompleteAuth();
        if (m_callbacks.onRefused) m_callbacks.onRefused();
        return;
    }
    m_peerFingerprint = link::DeviceIdentity::fingerprintOf(proof->publicKey);
    m_peerKey = proof->publicKey;
    if (m_callbacks.refuses && m_callbacks.refuses(proof->publicKey)) m_blocked = true;
    maybeCompleteAuth();
    if (m_blocked && m_callbacks.onRefused) m_callbacks.onRefused();
}

bool SyncSession::recheckPeer() {
    if (m_peerKey && !m_blocked && m_callbacks.refuses && m_callbacks.refuses(*m_peerKey)) {
        m_blocked = true;
        finishRound(RoundOutcome::notAllowed);
    }
    return syncAllowed();
}

void SyncSession::maybeCompleteAuth() {
    if (m_proofReceived && (!m_identity || m_identityReceived) && m_authWaiter) m_authWaiter->complete(true);
    if (syncAllowed() && m_channel) m_channel->vouch();
    if (!m_authenticatedReported && syncAllowed() && m_peerFingerprint) {
        m_authenticatedReported = true;
        if (m_callbacks.onAuthenticated) m_callbacks.onAuthenticated(*m_peerFingerprint);
    }
}

// ---- Messages ----

QCoro::Task<void> SyncSession::handle(link::WireMessage message) {
    if (message.type == kHello) {
        onHello(message.body);
        co_return;
    }
    if (message.type == kProof) {
        onProof(message.body);
        co_return;
    }
    // Everything else travels sealed; what does not open is not the peer's.
    if (!m_sealer) co_return;
    std::optional<Bytes> body = m_sealer->open(message.type, message.body);
    if (!body) co_return;
    QCoro::Task<void> handled = handleSealed(message.type, std::move(*body));
    co_await std::move(handled);
}

QCoro::Task<void> SyncSession::handleSealed(const std::string& type, Bytes body) {
    const std::shared_ptr<bool> alive = m_alive;
    if (type == kIdentity) {
        onIdentity(body);
        co_return;
    }
    if (type == kRevoked) {
        if (m_callbacks.onRevokedNotice) m_callbacks.onRevokedNotice(body);
        co_return;
    }
    if (!syncAllowed()) co_return;

    if (type == kR1) {
        const std::optional<sync_messages::Root> peer = sync_messages::decodeRoot(body);
        if (!peer) co_return;
        m_inSync = false;
        observe(peer->hlc);
        const std::int64_t root = m_deviceSync.syncRoot();
        const SyncManifest& own = m_deviceSync.fullManifest();
        const SyncManifest::BucketHashes mine = own.bucketHashes();
        // The peer's buckets, whole or as its changes since both sides held the same.
        std::optional<SyncManifest::BucketHashes> peerBuckets = peer->buckets;
        if (!peerBuckets && peer->since && m_agreed && m_agreed->digest == peer->since->agreed) {
            SyncManifest::BucketHashes rebuilt = m_agreed->buckets;
            if (SyncManifest::applyBucketDelta(peer->since->delta, rebuilt)) peerBuckets = rebuilt;
        }
        sync_messages::Root answer{.root = root, .hlc = m_repository.currentClock()};
        if (root == peer->root) {
            answer.digest = sync_messages::digestOf(mine);
            if (peerBuckets == mine) agree(mine);
        } else if (peerBuckets) {
            // The cells of the buckets that differ, so that the initiator sends entries
            // only for the cells that differ.
            sync_messages::Root::Cells cells;
            for (std::size_t i = 0; i < SyncManifest::kBuckets; ++i) {
                if (mine[i] == (*peerBuckets)[i]) continue;
                cells.buckets.set(i);
                cells.hashes.push_back(own.cellHashes(i));
            }
            if (cells.buckets.any()) answer.cells = std::move(cells);
        } else {
            answer.buckets = mine;
        }
        queue(kR2, sync_messages::encodeRoot(answer));
        if (m_callbacks.onReport) m_callbacks.onReport();
    } else if (type == kR2) {
        const std::optional<sync_messages::Root> peer = sync_messages::decodeRoot(body);
        if (!peer) co_return;
        observe(peer->hlc);
        const SyncManifest& own = m_deviceSync.fullManifest();
        if (peer->root == m_deviceSync.syncRoot()) {
            const SyncManifest::BucketHashes mine = own.bucketHashes();
            if (peer->digest == sync_messages::digestOf(mine)) agree(mine);
            m_inSync = true;
            queue(kInSync, {});
            finishRound(RoundOutcome::inSync);
            startMedia();
            co_return;
        }
        SyncManifest::CellSet differing;
        if (peer->cells) {
            std::size_t next = 0;
            for (std::size_t b = 0; b < SyncManifest::kBuckets; ++b) {
                if (!peer->cells->buckets.test(b)) continue;
                const SyncManifest::CellHashes mine = own.cellHashes(b);
                const SyncManifest::CellHashes& theirs = peer->cells->hashes[next++];
                for (std::size_t c = 0; c < SyncManifest::kCellsPerBucket; ++c) {
                    differing.set(b * SyncManifest::kCellsPerBucket + c, mine[c] != theirs[c]);
                }
            }
        } else if (peer->buckets) {
            differing = cellsDiffering(own.bucketHashes(), *peer->buckets);
        } else if (m_opened && peer->root == m_opened->root && peer->digest &&
                   *peer->digest == sync_messages::digestOf(m_opened->buckets)) {
            // The peer held what this device held when the round opened, and something was
            // written here since (an edit made while the round was under way, say the first
            // one after two devices link): only the buckets changed since differ. Asking
            // for the whole manifest instead sent every entry of the vault both ways.
            agree(m_opened->buckets);
            differing = cellsDiffering(own.bucketHashes(), m_opened->buckets);
        }
        // Equal cells and unequal roots: only the whole manifest can tell.
        if (differing.none()) differing.set();
        queue(kM1, sync_messages::encodeManifest(own.restrictedTo(differing), m_repository.currentClock(), differing));
    } else if (type == kInSync) {
        m_inSync = true;
        startMedia();
        if (m_callbacks.onReport) m_callbacks.onReport();
    } else if (type == kM1 || type == kM2) {
        const std::optional<sync_messages::Manifest> peer = sync_messages::decodeManifest(body);
        if (!peer) co_return;
        observe(peer->hlc);
        VaultSnapshot diff = m_deviceSync.exportDiff(peer->manifest, peer->cells);
        // The answering manifest is encoded on the pool beside the diff's batches, and goes
        // after them.
        std::optional<QFuture<Bytes>> answer;
        if (type == kM1) {
            answer = QtConcurrent::run(vaultPool(), [own = m_deviceSync.fullManifest().restrictedTo(peer->cells),
                                                     clock = m_repository.currentClock(), cells = peer->cells] {
                return sync_messages::encodeManifest(own, clock, cells);
            });
        }
        QCoro::Task<void> sending = sendDiff(type == kM1 ? kD1 : kD2, std::move(diff));
        co_await std::move(sending);
        if (!*alive) co_return;
        if (answer) {
            Bytes manifest = co_await *answer;
            if (!*alive) co_return;
            queue(kM2, std::move(manifest));
        }
    } else if (type == kD1 || type == kD2) {
        bool more = false;
        QCoro::Task<bool> applying = applyDiff(body, more);
        const bool applied = co_await std::move(applying);
        if (!*alive) co_return;
        if (type == kD2 && applied && !more) {
            queue(kDone, {});
            startMedia();
        }
    } else if (type == kDone) {
        finishRound(RoundOutcome::exchanged);
        startMedia();
        if (m_callbacks.onReport) m_callbacks.onReport();
    } else if (type.starts_with(kMediaPrefix)) {
        if (m_callbacks.onMediaMessage) m_callbacks.onMediaMessage(link::WireMessage{type, body});
    }
}

QCoro::Task<bool> SyncSession::applyDiff(const Bytes& body, bool& more) {
    const std::shared_ptr<bool> alive = m_alive;
    SyncApplyResult result;
    std::size_t nodes = 0;
    // Unpacked and decoded on the worker pool (a batch of a whole vault's diff held the loop
    // for a fifth of a second, and the next batches waited in the socket meanwhile); applied
    // here, in one transaction.
    struct Decoded {
        std::shared_ptr<const VaultSnapshot> snapshot;
        std::string error;
    };
    QFuture<Decoded> decoding = QtConcurrent::run(vaultPool(), [body]() -> Decoded {
        try {
            return {std::make_shared<const VaultSnapshot>(VaultSnapshot::fromBytes(diff_codec::unpack(body))), {}};
        } catch (const std::exception& error) {
            return {nullptr, error.what()};
        }
    });
    const Decoded decoded = co_await decoding;
    if (!*alive) co_return false;
    try {
        if (!decoded.snapshot) throw std::runtime_error(decoded.error);
        const VaultSnapshot& snapshot = *decoded.snapshot;
        more = snapshot.more;
        nodes = snapshot.nodes.size();
        result = m_deviceSync.apply(snapshot);
    } catch (const std::exception& error) {
        if (m_callbacks.onFailure) m_callbacks.onFailure(std::string("a peer's diff was refused: ") + error.what());
        co_return false;
    }
    // Read on the loop, computed on the pool, written in one transaction only if nothing
    // was written meanwhile (else merged again from the rows as they now stand).
    QCoro::Task<VaultRepository::MergeResult> merging =
        m_repository.merge().mergeNodesAsync(m_session, result.conflictingNodes, result.conflictingGrants);
    const VaultRepository::MergeResult mergeResult = co_await std::move(merging);
    if (!*alive) co_return false;
    const int merged = mergeResult.written;
    // The peer keeps its version of these nodes until the clocks agree: every later round
    // meets it again, so the link shows why it never gets in sync.
    if (!mergeResult.clockAhead.empty()) m_peerClockAhead = true;
    const int grants = m_repository.merge().resolveGrantConflicts(m_session, result.conflictingGrants);
    if ((nodes > 0 || merged > 0 || grants > 0 || result.membershipChanged) && m_callbacks.onApplied) {
        m_callbacks.onApplied();
    }
    co_return true;
}

void SyncSession::startMedia() {
    if (syncAllowed() && m_callbacks.onStartMedia) m_callbacks.onStartMedia();
}

// ---- Rounds ----

void SyncSession::finishRound(RoundOutcome outcome) {
    if (m_round) m_round->done.complete(outcome);
}

QCoro::Task<SyncSession::RoundOutcome> SyncSession::syncNow() {
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_channel || !m_channel->isOpen()) co_return RoundOutcome::closed;

    if (!m_macVerified || (m_identity && !m_identityReceived)) {
        if (!m_authWaiter || m_authWaiter->isCompleted()) m_authWaiter.emplace();
        Completer<bool> waiter = *m_authWaiter;
        startAuth();
        QTimer::singleShot(m_options.authTimeout, this, [waiter]() mutable { waiter.complete(false); });
        const bool answered = co_await waiter;
        if (!*alive) co_return RoundOutcome::closed;
        if (!answered && !syncAllowed()) co_return m_closed ? RoundOutcome::closed : RoundOutcome::timedOut;
    }
    if (!syncAllowed()) co_return RoundOutcome::notAllowed;

    if (!m_round) {
        auto round = std::make_shared<Round>();
        QCoro::Task<RoundOutcome> running = runRound(round);
        const RoundOutcome outcome = co_await std::move(running);
        co_return outcome;
    }
    // A round runs: fold into one follow-up after it.
    if (m_followUp) {
        const std::shared_ptr<Round> followUp = m_followUp;
        const RoundOutcome outcome = co_await followUp->done;
        co_return outcome;
    }
    auto followUp = std::make_shared<Round>();
    m_followUp = followUp;
    const std::shared_ptr<Round> current = m_round;
    co_await current->done;
    if (!*alive) co_return RoundOutcome::closed;
    if (m_followUp == followUp) m_followUp.reset();
    if (followUp->done.isCompleted() || !m_channel->isOpen()) {
        followUp->done.complete(RoundOutcome::closed);
        const RoundOutcome outcome = co_await followUp->done;
        co_return outcome;
    }
    QCoro::Task<RoundOutcome> running = runRound(followUp);
    const RoundOutcome outcome = co_await std::move(running);
    co_return outcome;
}

QCoro::Task<SyncSession::RoundOutcome> SyncSession::runRound(std::shared_ptr<Round> round) {
    const std::shared_ptr<bool> alive = m_alive;
    m_round = round;
    m_inSync = false;
    const SyncManifest::BucketHashes buckets = m_deviceSync.fullManifest().bucketHashes();
    sync_messages::Root opening{.root = m_deviceSync.syncRoot(), .hlc = m_repository.currentClock()};
    m_opened = Opened{opening.root, buckets};
    // Once both sides were found holding the same, a round names only the buckets that
    // changed here since: an idle round and one after an edit carry a few dozen bytes
    // instead of every bucket.
    if (m_agreed) opening.since = sync_messages::Root::Since{m_agreed->digest,
                                                             SyncManifest::encodeBucketDelta(m_agreed->buckets, buckets)};
    else opening.buckets = buckets;
    queue(kR1, sync_messages::encodeRoot(opening));
    Completer<RoundOutcome> done = round->done;
    QTimer::singleShot(m_options.roundTimeout, this, [done]() mutable { done.complete(RoundOutcome::timedOut); });
    const RoundOutcome outcome = co_await done;
    if (*alive && m_round == round) m_round.reset();
    co_return outcome;
}

}  // namespace ostrel
