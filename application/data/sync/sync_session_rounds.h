#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/sync_manifest.h"
#include "application/data/sync/sync_session_context.h"
#include "common/completer.h"

namespace ostrel {

// A sync session's rounds, with I the side that called syncNow and R the other:
//   I "r1" {root, hlc, bucket hashes} -> R "r2" {root, hlc, and when the roots differ the
//   cell hashes of the buckets that differ}
//   equal roots: I "insync"; else I "m1" (manifest of the differing cells) ->
//   R "d1" (diff, in batches) + "m2" (its manifest of those cells) -> I applies, "d2" ->
//   R applies, "done".
// Once both sides were found holding the same buckets, later rounds name only the buckets
// that changed since.
class SyncSessionRounds {
public:
    explicit SyncSessionRounds(const SyncSessionContext& context) : m_ctx(context) {}

    // Runs one round as initiator. A call while a round runs waits for it and then for one
    // follow-up round, which every further caller meanwhile shares.
    QCoro::Task<SyncRoundOutcome> run();
    // Handles a round's message from an authenticated peer.
    QCoro::Task<void> handle(const std::string& type, Bytes body);
    // Ends the running round with this outcome.
    void finish(SyncRoundOutcome outcome);
    // The channel ended: the running round and the follow-up end as closed.
    void endAll();
    // A message could not be sent: says why, and the running round fails.
    void fail(const std::string& why);

    // The last round found equal roots.
    bool inSync() const { return m_inSync; }

private:
    struct Round {
        Completer<SyncRoundOutcome> done;
    };
    QCoro::Task<SyncRoundOutcome> runRound(std::shared_ptr<Round> round);
    void onRoot(const Bytes& body);
    void onRootAnswer(const Bytes& body);
    QCoro::Task<void> onManifest(const std::string& type, const Bytes& body);
    QCoro::Task<void> onDiff(const std::string& type, const Bytes& body);
    void startMedia();
    void observe(const std::optional<std::int64_t>& hlc);
    // Both sides hold these buckets: later rounds send only what changed since.
    void agree(const SyncManifest::BucketHashes& buckets);

    SyncSessionContext m_ctx;
    bool m_inSync = false;
    // The peer said it reads packed manifests and diffs without an unchanged header.
    bool m_peerLean = false;
    struct Agreed {
        std::int64_t digest = 0;
        SyncManifest::BucketHashes buckets{};
    };
    std::optional<Agreed> m_agreed;
    // What this device held when it opened its current round.
    struct Opened {
        std::int64_t root = 0;
        SyncManifest::BucketHashes buckets{};
    };
    std::optional<Opened> m_opened;
    std::shared_ptr<Round> m_round;
    std::shared_ptr<Round> m_followUp;
};

}  // namespace ostrel
