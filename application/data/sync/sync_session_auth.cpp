/*
 * Runs the handshake as a small state machine driven by incoming messages: a hello fixes the
 * transcript and the sealer, and the proofs that follow are checked against that transcript.
 * Either the local wait or the peer's hello can start it, and both lead to the same single hello
 * of this side. Results gather in a few flags; permission to sync is computed from them on each
 * call, and a block is never lifted. Each proof handler ends by re-evaluating the flags, which
 * wakes the waiter, vouches to the wire and reports the authenticated peer.
 */
#include "application/data/sync/sync_session_auth.h"

#include <algorithm>
#include <deque>
#include <map>

#include <QTimer>

#include "application/data/sync/device_sync.h"
#include "crypto/primitives/constant_time.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"

namespace ostrel {

namespace {

constexpr const char* kHello = "auth-hello";
constexpr const char* kProof = "auth-proof";
constexpr const char* kIdentity = "auth-id";

// The challenges a device has sent, in every session: a peer that offers one of them
// as its own is relaying this device's words back to it.
class IssuedChallenges {
public:
    // Bounds both the memory and the linear search in contains; past this count the oldest
    // challenge is forgotten first.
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
    // Keyed by the object's address; map entries stay in place when others are added, so the
    // returned reference stays valid.
    static std::map<const DeviceSync*, IssuedChallenges> issued;
    return issued[&device];
}

}  // namespace

// Looks at whether the identity proof arrived, not whether it held: a failed one ends the pending
// state and sets m_blocked instead.
bool SyncSessionAuth::pending() const { return !m_macVerified || (m_ctx.identity && !m_identityReceived); }

bool SyncSessionAuth::syncAllowed() const {
    return m_macVerified && (!m_ctx.identity || m_identityReceived) && !m_blocked;
}

// True means that the proofs arrived, not that they were valid, so the caller still has to ask
// syncAllowed.
QCoro::Task<bool> SyncSessionAuth::waitForPeer() {
    // A call made during an unfinished wait joins it; a finished one is replaced. Each timer holds
    // its own wait's completer, so a late timer cannot end a newer wait.
    if (!m_waiter || m_waiter->isCompleted()) m_waiter.emplace();
    Completer<bool> waiter = *m_waiter;
    start();
    QTimer::singleShot(m_ctx.options.authTimeout, &m_ctx.owner, [waiter]() mutable { waiter.complete(false); });
    const bool answered = co_await waiter;
    co_return answered;
}

void SyncSessionAuth::cancel() {
    if (m_waiter) m_waiter->complete(false);
}

bool SyncSessionAuth::handleClear(const link::WireMessage& message) {
    if (message.type == kHello) {
        onHello(message.body);
    } else if (message.type == kProof) {
        onProof(message.body);
    } else {
        return false;
    }
    return true;
}

bool SyncSessionAuth::handleSealed(const std::string& type, ByteView body) {
    if (type != kIdentity) return false;
    onIdentity(body);
    return true;
}

void SyncSessionAuth::start() {
    // The transcript is built from this hello, so a second challenge must not replace it once one
    // was sent.
    if (m_ownHello) return;
    sync_auth::Hello hello;
    hello.challenge = m_ctx.backend.randomBytes(sync_auth::kChallengeBytes);
    if (m_ctx.identity) hello.signingKey = m_ctx.identity->signingKeyPair.publicKey;
    issuedChallenges(m_ctx.deviceSync).add(hello.challenge);
    m_ownHello = hello;
    m_wire.queue(kHello, sync_auth::encodeHello(hello), false);
}

void SyncSessionAuth::onHello(ByteView body) {
    // The first accepted hello stands, since a later one would change the transcript under the
    // existing key. One that cannot be decoded is not stored, so a good one may still follow.
    if (m_peerHello) return;
    const std::optional<sync_auth::Hello> hello = sync_auth::decodeHello(body);
    if (!hello) return;
    const std::shared_ptr<const link::DeviceIdentity>& identity = m_ctx.identity;
    // A challenge of our own, or our own key, coming back: the peer is a mirror.
    if (issuedChallenges(m_ctx.deviceSync).contains(hello->challenge) ||
        (identity && hello->signingKey && *hello->signingKey == identity->signingKeyPair.publicKey)) {
        m_blocked = true;
        return;
    }
    // Ensures m_ownHello is set before it is dereferenced for the transcript, when the peer spoke
    // first.
    start();
    m_peerHello = hello;
    m_transcript = sync_auth::transcriptOf(*m_ownHello, *m_peerHello);
    if (!m_transcript) {
        m_blocked = true;
        return;
    }
    crypto::CryptoBackend& backend = m_ctx.backend;
    // Must exist before the identity proof is queued below, because that message goes out sealed,
    // unlike the hello and the proof.
    m_sealer = std::make_unique<sync_auth::MessageSealer>(
        backend, sync_auth::sessionKey(backend, m_ctx.secret, *m_transcript), m_transcript->weAreFirst);
    m_wire.queue(kProof, sync_auth::proof(backend, m_ctx.secret, *m_transcript, m_transcript->weAreFirst), false);
    if (identity) {
        const Bytes statement = sync_auth::identityStatement(*m_transcript, m_transcript->weAreFirst);
        m_wire.queue(kIdentity, sync_auth::encodeIdentityProof(
                                    {identity->signingKeyPair.publicKey, identity->sign(backend, statement)}));
    }
}

void SyncSessionAuth::onProof(ByteView body) {
    m_proofReceived = true;
    if (m_transcript) {
        // Computed for the peer's position: if this side is first, the proof expected is the
        // second's, so this side's own proof sent back does not match.
        const Bytes expected = sync_auth::proof(m_ctx.backend, m_ctx.secret, *m_transcript, !m_transcript->weAreFirst);
        if (crypto::constantTimeEquals(expected, body)) m_macVerified = true;
    }
    maybeComplete();
    // Whoever does not hold the account's secret has nothing more to say.
    if (m_transcript && !m_macVerified && m_ctx.callbacks.onRefused) m_ctx.callbacks.onRefused();
}

void SyncSessionAuth::onIdentity(ByteView body) {
    m_identityReceived = true;
    const SyncSessionCallbacks& callbacks = m_ctx.callbacks;
    const std::optional<sync_auth::IdentityProof> proof = sync_auth::decodeIdentityProof(body);
    // The key that signs must be the one named in the peer's hello, so it cannot be swapped after
    // the transcript was fixed.
    const bool announced = proof && m_peerHello && m_peerHello->signingKey && *m_peerHello->signingKey == proof->publicKey;
    const bool own = proof && m_ctx.identity && proof->publicKey == m_ctx.identity->signingKeyPair.publicKey;
    if (!announced || own || !m_transcript ||
        !m_ctx.backend.verify(sync_auth::identityStatement(*m_transcript, !m_transcript->weAreFirst), proof->publicKey,
                              proof->signature)) {
        m_blocked = true;
        maybeComplete();
        if (callbacks.onRefused) callbacks.onRefused();
        return;
    }
    m_peerFingerprint = link::DeviceIdentity::fingerprintOf(proof->publicKey);
    m_peerKey = proof->publicKey;
    // Asked only after the signature verified, so the answer concerns a key the peer has proven to
    // hold. It must precede maybeComplete, which would otherwise vouch for a refused peer and
    // report it as authenticated.
    if (callbacks.refuses && callbacks.refuses(proof->publicKey)) m_blocked = true;
    maybeComplete();
    if (m_blocked && callbacks.onRefused) callbacks.onRefused();
}

bool SyncSessionAuth::recheckPeer() {
    // Skipped once blocked, so onBlocked does not run again for a peer already refused. The hook
    // is called without a check and must be set.
    if (m_peerKey && !m_blocked && m_ctx.callbacks.refuses && m_ctx.callbacks.refuses(*m_peerKey)) {
        m_blocked = true;
        m_hooks.onBlocked();
    }
    return syncAllowed();
}

void SyncSessionAuth::maybeComplete() {
    // Proof and identity may complete this in either order; whichever comes last wakes the waiter,
    // even when a check failed.
    if (m_proofReceived && (!m_ctx.identity || m_identityReceived) && m_waiter) m_waiter->complete(true);
    if (syncAllowed()) m_wire.vouch();
    // The flag keeps a repeated proof from reporting the peer twice, and without a fingerprint
    // from a verified identity nothing is reported.
    if (!m_authenticatedReported && syncAllowed() && m_peerFingerprint) {
        m_authenticatedReported = true;
        if (m_ctx.callbacks.onAuthenticated) m_ctx.callbacks.onAuthenticated(*m_peerFingerprint);
    }
}

}  // namespace ostrel
