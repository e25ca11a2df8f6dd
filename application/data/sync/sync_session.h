#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/database/ostrel_database.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/sync_auth.h"
#include "common/completer.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"
#include "link/transport/message_channel.h"

namespace ostrel {

struct SyncSessionOptions {
    std::chrono::milliseconds authTimeout{10'000};
    std::chrono::milliseconds roundTimeout{60'000};
    // The largest diff batch, well below the channel's 8 MiB message limit.
    std::size_t batchBytes = 4 * 1024 * 1024;
};

struct SyncSessionCallbacks {
    // Rows were written or merged.
    std::function<void()> onApplied;
    // The peer authenticated with a verified device identity.
    std::function<void(const std::string& fingerprint)> onAuthenticated;
    // The peer finished a round this device did not start.
    std::function<void()> onReport;
    // The incoming stream ended.
    std::function<void()> onClosed;
    // A round could not go on (a message too large, a diff refused); the text says why.
    std::function<void(const std::string&)> onFailure;
    // Where media exchange starts (each side at its end of a round) and where its
    // messages go; empty until media sync is built.
    std::function<void()> onStartMedia;
    std::function<void(const link::WireMessage&)> onMediaMessage;
    // A revocation notice, as received; its check belongs to the membership.
    std::function<void(const Bytes&)> onRevokedNotice;
    // Whether a peer's signing key is revoked; empty: none is.
    std::function<bool(ByteView)> isRevoked;
};

// One conversation between two devices of one account over one channel.
//
// Authentication: both sides send a hello (a fresh challenge and, with a device identity,
// the signing key), then a proof of the account's device secret bound to both hellos and
// to the prover's position, and, with a device identity, a signature over the same (see
// sync_auth). Every later message is sealed under a key derived from the secret and both
// challenges; what does not open as the peer's next message is dropped. A hello that
// echoes a challenge this device issued, or that names this device's own key, is refused.
//
// Rounds, with I the side that called syncNow and R the other:
//   I "r1" {root, hlc, bucket hashes} -> R "r2" {root, hlc, and when the roots differ the
//   cell hashes of the buckets that differ}
//   equal roots: I "insync"; else I "m1" (manifest of the differing cells) ->
//   R "d1" (diff, in batches) + "m2" (its manifest of those cells) -> I applies, "d2" ->
//   R applies, "done".
// Messages are handled one after another, each to its end (a diff is applied and merged
// before the next message is read), and leave in the order they were queued.
class SyncSession final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kHello = "auth-hello";
    static constexpr const char* kProof = "auth-proof";
    static constexpr const char* kIdentity = "auth-id";
    static constexpr const char* kRevoked = "revoked";
    static constexpr const char* kMediaPrefix = "mx-";

    enum class RoundOutcome {
        inSync,     // the roots were equal
        exchanged,  // manifests and diffs were swapped
        closed,     // the channel is closed
        notAllowed, // the peer did not authenticate, or is blocked
        timedOut,   // no answer in time
        failed,     // a message could not be sent (see onFailure)
    };

    using Options = SyncSessionOptions;
    using Callbacks = SyncSessionCallbacks;

    // The channel is owned from now on. The repository, DeviceSync and open session must
    // outlive the session; the hardware secret is the 32 bytes every device
    // of the account shares. A device identity makes its proof required of the peer too.
    SyncSession(std::unique_ptr<link::MessageChannel> channel, VaultRepository& repository,
                DeviceSync& deviceSync, const crypto::VaultSession& session, crypto::SecureBytes hardwareSecret,
                crypto::CryptoBackend& backend, std::shared_ptr<const link::DeviceIdentity> identity,
                Callbacks callbacks = {}, Options options = {});
    ~SyncSession() override;

    // Runs one round as initiator. A call while a round runs waits for it and then for one
    // follow-up round, which every further caller meanwhile shares.
    QCoro::Task<RoundOutcome> syncNow();
    // Sends a revocation notice (sealed), after what was queued before.
    void sendRevocation(const Bytes& notice);
    // Sends a media exchange's message (sealed) on the same ordered chain; completes once it
    // is handed to the channel, with false when it was not (closed, not authenticated).
    QCoro::Task<bool> sendMedia(link::WireMessage message);
    // Stops reading and closes the channel; onClosed is not called.
    QCoro::Task<void> close();

    bool syncAllowed() const;
    bool inSync() const { return m_inSync; }
    // A merge skipped a version of the peer's stamped past what this device's clock
    // accepts (its clock runs fast, or a stamp is broken).
    bool peerClockAhead() const { return m_peerClockAhead; }
    const std::optional<std::string>& peerFingerprint() const { return m_peerFingerprint; }
    // Bytes this side has handed to the channel, for measurements.
    std::size_t bytesSent() const { return m_bytesSent; }

private:
    struct Round {
        Completer<RoundOutcome> done;
    };

    void onMessage(const link::WireMessage& message);
    void onEnded();
    QCoro::Task<void> drain();
    QCoro::Task<void> handle(link::WireMessage message);
    QCoro::Task<void> handleSealed(const std::string& type, Bytes body);
    void onHello(ByteView body);
    void onProof(ByteView body);
    void onIdentity(ByteView body);
    void startAuth();
    void maybeCompleteAuth();
    struct Outgoing {
        link::WireMessage message;
        std::optional<Completer<bool>> sent;
    };
    void queue(const std::string& type, Bytes body, bool sealed = true,
               std::optional<Completer<bool>> sent = std::nullopt);
    QCoro::Task<void> pump();
    void sendDiff(const std::string& type, VaultSnapshot diff);
    QCoro::Task<bool> applyDiff(const Bytes& body, bool& more);
    QCoro::Task<RoundOutcome> runRound(std::shared_ptr<Round> round);
    void finishRound(RoundOutcome outcome);
    void startMedia();
    void fail(const std::string& why);
    void observe(const std::optional<std::int64_t>& hlc);
    // Both sides hold these buckets: later rounds send only what changed since.
    void agree(const SyncManifest::BucketHashes& buckets);

    std::unique_ptr<link::MessageChannel> m_channel;
    VaultRepository& m_repository;
    DeviceSync& m_deviceSync;
    const crypto::VaultSession& m_session;
    crypto::SecureBytes m_secret;
    crypto::CryptoBackend& m_backend;
    std::shared_ptr<const link::DeviceIdentity> m_identity;
    Callbacks m_callbacks;
    Options m_options;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::optional<sync_auth::Hello> m_ownHello;
    std::optional<sync_auth::Hello> m_peerHello;
    std::optional<sync_auth::Transcript> m_transcript;
    std::unique_ptr<sync_auth::MessageSealer> m_sealer;
    bool m_proofReceived = false;
    bool m_macVerified = false;
    bool m_identityReceived = false;
    bool m_blocked = false;
    bool m_closed = false;
    bool m_authenticatedReported = false;
    bool m_inSync = false;
    bool m_peerClockAhead = false;
    std::optional<std::string> m_peerFingerprint;
    std::optional<Completer<bool>> m_authWaiter;

    struct Agreed {
        std::int64_t digest = 0;
        SyncManifest::BucketHashes buckets{};
    };
    std::optional<Agreed> m_agreed;

    std::shared_ptr<Round> m_round;
    std::shared_ptr<Round> m_followUp;

    std::deque<link::WireMessage> m_inbox;
    bool m_draining = false;
    std::deque<Outgoing> m_outbox;
    bool m_pumping = false;
    // Waiters for the send queue to run empty (close lets what is queued go out first).
    std::vector<Completer<bool>> m_sendIdle;
    std::size_t m_bytesSent = 0;
};

}  // namespace ostrel
