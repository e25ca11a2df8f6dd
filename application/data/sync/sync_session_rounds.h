#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/repositories/grant_cache_writer.h"
#include "application/data/sync/sync_manifest.h"
#include "application/data/sync/sync_messages.h"
#include "application/data/sync/sync_session_auth.h"
#include "application/data/sync/sync_session_context.h"
#include "application/data/sync/sync_session_diffs.h"
#include "application/data/sync/sync_session_wire.h"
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
//
// Calls down into the diffs, the wire and (to read whether sync is allowed) the handshake;
// none of them calls it but through the session's hooks.
class SyncSessionRounds {
public:
    SyncSessionRounds(const SyncSessionContext& context, SyncSessionWire& wire, const SyncSessionAuth& auth,
                      SyncSessionDiffs& diffs)
        : m_ctx(context), m_wire(wire), m_auth(auth), m_diffs(diffs) {
        m_handled.complete(true);
    }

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
    // The session ended: nothing it does holds the grant cache's writes back any more.
    void releaseCache();

    // The last round found equal roots.
    bool inSync() const { return m_inSync; }
    // The peer's clock, read at the last round, differs from this device's agreed time by
    // more than the allowance.
    bool peerClockDiffers() const;
    // This device's own clock is off: its stamps follow the time the other devices agree on.
    bool ownClockOff() const;

private:
    struct Round {
        Completer<SyncRoundOutcome> done;
    };
    QCoro::Task<SyncRoundOutcome> runRound(std::shared_ptr<Round> round);
    void onRoot(const Bytes& body);
    QCoro::Task<void> onRootAnswer(Bytes body);
    // `decoding`: the peer's manifest, decoded on the pool. `planned` completes once the
    // diff is planned, before it is sent.
    QCoro::Task<void> onManifest(const std::string& type, QCoro::Task<std::optional<sync_messages::Manifest>> decoding,
                                 Completer<bool> planned);
    QCoro::Task<void> onDiff(const std::string& type, const Bytes& body);
    void startMedia();
    void observe(const std::optional<std::int64_t>& hlc);
    // Takes the peer's time from its root message, before anything of its is observed or
    // merged. `sentAtMs`: when this device's own root message left, for an answer to it.
    void notePeerClock(const sync_messages::Root& peer, std::optional<std::int64_t> sentAtMs);
    // Takes what a root message of the peer's says it reads.
    void notePeerReads(std::int64_t reads);
    std::optional<std::int64_t> mediaDigest() const;
    // Both sides hold these buckets: later rounds send only what changed since. With
    // `ownCells`, this device's cells are the ones it holds now.
    void agree(const SyncManifest::BucketHashes& buckets, bool ownCells);
    // Holds the grant cache's writes back while this side answers the peer's round, until
    // its last batch is applied (or the round is given up).
    void holdCacheAnswering();
    void releaseCacheAnswering();

    SyncSessionContext m_ctx;
    SyncSessionWire& m_wire;
    const SyncSessionAuth& m_auth;
    SyncSessionDiffs& m_diffs;
    bool m_inSync = false;
    // Completes when the message before the next one (of those not diff batches) was
    // handled: a manifest decoded off the loop keeps its place among the others.
    Completer<bool> m_handled;
    // The lean forms the peer said it reads (sync_messages), the most it said.
    std::int64_t m_peerReads = 0;
    // Both sides showed the same media inventory in the last root exchange: the media
    // exchange after that round is left out.
    bool m_mediaEqual = false;
    struct Agreed {
        std::int64_t digest = 0;
        SyncManifest::BucketHashes buckets{};
        // This device's cell hashes then, when known: a cell that still has them holds
        // only rows the peer held then too, and the peer's rows only move on from there.
        std::shared_ptr<const std::array<std::uint64_t, SyncManifest::kCells>> cells;
    };
    std::optional<Agreed> m_agreed;
    // What this device held when it opened its current round.
    struct Opened {
        std::int64_t root = 0;
        SyncManifest::BucketHashes buckets{};
        std::optional<std::int64_t> media;
    };
    std::optional<Opened> m_opened;
    // This device's wall-clock time when its current round's "r1" left.
    std::int64_t m_openedAtMs = 0;
    std::shared_ptr<Round> m_round;
    std::shared_ptr<Round> m_followUp;
    // Grant cache entries are written in idle turns of the loop between rounds, and none
    // while a round's messages and batches go back and forth: a turn there would come
    // between the peer's messages and the batches' writes. Held for the session's whole
    // life instead, two devices that stay linked (as they do in normal use) wrote none.
    GrantCacheWriter::Hold m_roundCacheHold;
    GrantCacheWriter::Hold m_answerCacheHold;
    // Which answer a give-up timer belongs to.
    std::uint64_t m_answers = 0;
};

}  // namespace ostrel
