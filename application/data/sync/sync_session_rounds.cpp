#include "application/data/sync/sync_session_rounds.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <QTimer>
#include <qcoro/qcorofuture.h>

#include "application/core/async/worker_pool.h"
#include "application/data/merge/hlc.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/sync_messages.h"
#include "crypto/common/scope_exit.h"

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

constexpr std::size_t kManifestDecodedOnTheLoopBelow = 16 * 1024;
// Below this many entries on both sides together (an edit's round), manifests are compared
// on the loop: a worker's turn costs more.
constexpr std::size_t kManifestEntriesComparedOnTheLoopBelow = 2048;
// Below this many entries listed, this device's own manifest is written out on the loop.
constexpr std::size_t kManifestEncodedOnTheLoopBelow = 2048;

QCoro::Task<std::optional<sync_messages::Manifest>> ready(std::optional<sync_messages::Manifest> manifest) {
    co_return manifest;
}

// The cells of every bucket whose hashes differ between the two sets.
SyncManifest::CellSet cellsDiffering(const SyncManifest::BucketHashes& mine, const SyncManifest::BucketHashes& theirs) {
    SyncManifest::BucketSet buckets;
    for (std::size_t i = 0; i < SyncManifest::kBuckets; ++i) buckets.set(i, mine[i] != theirs[i]);
    return SyncManifest::cellsOf(buckets);
}

}  // namespace

void SyncSessionRounds::observe(const std::optional<std::int64_t>& hlc) {
    if (hlc) m_ctx.repository.observeClock(*hlc);
}

void SyncSessionRounds::notePeerClock(const sync_messages::Root& peer, std::optional<std::int64_t> sentAtMs) {
    // Readings count per device: a peer that proved no device identity could count as many
    // devices as it opens sessions.
    if (!peer.time || !m_auth.peerFingerprint()) return;
    RepositoryClock& clock = m_ctx.repository.clock();
    const std::int64_t now = clock.wallNow();
    // The peer read its clock about halfway between this side's message and its answer.
    const std::int64_t at = sentAtMs && *sentAtMs <= now ? *sentAtMs + (now - *sentAtMs) / 2 : now;
    clock.notePeerClock(*m_auth.peerFingerprint(), *peer.time, peer.hlc, at);
}

bool SyncSessionRounds::peerClockDiffers() const {
    const std::optional<std::string>& fingerprint = m_auth.peerFingerprint();
    return fingerprint && m_ctx.repository.clock().peerClockDiffers(*fingerprint).value_or(false);
}

bool SyncSessionRounds::ownClockOff() const {
    // A wall clock set right since the last reading is within the allowance of the agreed time.
    const std::int64_t correction = m_ctx.repository.clock().correctionMs();
    return correction > Hlc::kMaxLeadMs || correction < -Hlc::kMaxLeadMs;
}

void SyncSessionRounds::notePeerReads(std::int64_t reads) {
    m_peerReads = std::max(m_peerReads, reads);
    if (m_peerReads >= 2) m_wire.peerTakesImplicitNonces();
}

std::optional<std::int64_t> SyncSessionRounds::mediaDigest() const {
    if (!m_ctx.callbacks.mediaDigest) return std::nullopt;
    return m_ctx.callbacks.mediaDigest();
}

void SyncSessionRounds::agree(const SyncManifest::BucketHashes& buckets, bool ownCells) {
    m_agreed = Agreed{sync_messages::digestOf(buckets), buckets, nullptr};
    if (ownCells) {
        m_agreed->cells = std::make_shared<const std::array<std::uint64_t, SyncManifest::kCells>>(
            m_ctx.deviceSync.fullManifest().allCellHashes());
    }
}

void SyncSessionRounds::startMedia() {
    // Both inventories were the same as the round opened: there is nothing to exchange.
    if (m_mediaEqual) return;
    if (m_auth.syncAllowed() && m_ctx.callbacks.onStartMedia) m_ctx.callbacks.onStartMedia();
}

void SyncSessionRounds::fail(const std::string& why) {
    if (m_ctx.callbacks.onFailure) m_ctx.callbacks.onFailure(why);
    finish(SyncRoundOutcome::failed);
}

void SyncSessionRounds::releaseCache() {
    m_roundCacheHold.release();
    releaseCacheAnswering();
}

void SyncSessionRounds::holdCacheAnswering() {
    const std::uint64_t answer = ++m_answers;
    m_answerCacheHold = m_ctx.repository.reads().holdGrantCache();
    // A peer that goes quiet mid-round (its round timed out, it is gone without the link
    // ending) keeps this side's entries waiting no longer than its own round would.
    const std::shared_ptr<bool> alive = m_ctx.alive;
    QTimer::singleShot(m_ctx.options.roundTimeout, &m_ctx.owner, [this, alive, answer] {
        if (*alive && m_answers == answer) releaseCacheAnswering();
    });
}

void SyncSessionRounds::releaseCacheAnswering() {
    ++m_answers;
    m_answerCacheHold.release();
}

// ---- Rounds ----

void SyncSessionRounds::finish(SyncRoundOutcome outcome) {
    if (m_round) m_round->done.complete(outcome);
}

void SyncSessionRounds::endAll() {
    finish(SyncRoundOutcome::closed);
    if (m_followUp) m_followUp->done.complete(SyncRoundOutcome::closed);
}

QCoro::Task<SyncRoundOutcome> SyncSessionRounds::run() {
    const std::shared_ptr<bool> alive = m_ctx.alive;
    if (!m_round) {
        auto round = std::make_shared<Round>();
        QCoro::Task<SyncRoundOutcome> running = runRound(round);
        const SyncRoundOutcome outcome = co_await std::move(running);
        co_return outcome;
    }
    // A round runs: fold into one follow-up after it.
    if (m_followUp) {
        const std::shared_ptr<Round> followUp = m_followUp;
        const SyncRoundOutcome outcome = co_await followUp->done;
        co_return outcome;
    }
    auto followUp = std::make_shared<Round>();
    m_followUp = followUp;
    const std::shared_ptr<Round> current = m_round;
    co_await current->done;
    if (!*alive) co_return SyncRoundOutcome::closed;
    if (m_followUp == followUp) m_followUp.reset();
    if (followUp->done.isCompleted() || !m_wire.isOpen()) {
        followUp->done.complete(SyncRoundOutcome::closed);
        const SyncRoundOutcome outcome = co_await followUp->done;
        co_return outcome;
    }
    QCoro::Task<SyncRoundOutcome> running = runRound(followUp);
    const SyncRoundOutcome outcome = co_await std::move(running);
    co_return outcome;
}

QCoro::Task<SyncRoundOutcome> SyncSessionRounds::runRound(std::shared_ptr<Round> round) {
    const std::shared_ptr<bool> alive = m_ctx.alive;
    m_round = round;
    m_inSync = false;
    m_roundCacheHold = m_ctx.repository.reads().holdGrantCache();
    DeviceSync& device = m_ctx.deviceSync;
    const SyncManifest::BucketHashes buckets = device.fullManifest().bucketHashes();
    sync_messages::Root opening{.root = device.syncRoot(),
                                .hlc = m_ctx.repository.currentClock(),
                                .reads = sync_messages::kReads,
                                .media = mediaDigest(),
                                .time = m_ctx.repository.clock().agreedNow()};
    m_openedAtMs = m_ctx.repository.clock().wallNow();
    m_opened = Opened{opening.root, buckets, opening.media};
    // Once both sides were found holding the same, a round names only the buckets that
    // changed here since: an idle round and one after an edit carry a few dozen bytes
    // instead of every bucket.
    if (m_agreed) opening.since = sync_messages::Root::Since{m_agreed->digest,
                                                             SyncManifest::encodeBucketDelta(m_agreed->buckets, buckets)};
    else opening.buckets = buckets;
    m_wire.queue(kR1, sync_messages::encodeRoot(opening, m_peerReads >= 2));
    Completer<SyncRoundOutcome> done = round->done;
    QTimer::singleShot(m_ctx.options.roundTimeout, &m_ctx.owner,
                       [done]() mutable { done.complete(SyncRoundOutcome::timedOut); });
    const SyncRoundOutcome outcome = co_await done;
    if (*alive && m_round == round) {
        m_round.reset();
        // A follow-up round begins at once and holds again.
        m_roundCacheHold.release();
    }
    co_return outcome;
}

// ---- Messages ----

QCoro::Task<void> SyncSessionRounds::handle(const std::string& type, Bytes body) {
    // Diff batches are applied one after another while the next ones are unpacked; what
    // the peer sent after them is handled once they are in.
    const std::shared_ptr<bool> alive = m_ctx.alive;
    // A peer's large manifest (a whole vault's held the loop for some fifty milliseconds) is
    // decoded on the pool at once, beside the batches before it that are still written; an
    // edit's few hundred bytes cost less here than a worker's turn.
    std::optional<QCoro::Task<std::optional<sync_messages::Manifest>>> decoding;
    if ((type == kM1 || type == kM2) && body.size() >= kManifestDecodedOnTheLoopBelow) {
        decoding = runOffThreadOn(foregroundPool(), [body] { return sync_messages::decodeManifest(body); });
    } else if (type == kM1 || type == kM2) {
        decoding = ready(sync_messages::decodeManifest(body));
    }
    Completer<bool> mine;
    crypto::ScopeExit handled([mine]() mutable { mine.complete(true); });
    if (type != kD1 && type != kD2) {
        const Completer<bool> before = std::exchange(m_handled, mine);
        QCoro::Task<void> settling = m_diffs.settled();
        co_await std::move(settling);
        if (!*alive) co_return;
        co_await before;
        if (!*alive) co_return;
    }
    if (type == kR1) {
        onRoot(body);
    } else if (type == kR2) {
        QCoro::Task<void> answering = onRootAnswer(std::move(body));
        co_await std::move(answering);
    } else if (type == kInSync) {
        m_inSync = true;
        startMedia();
        if (m_ctx.callbacks.onReport) m_ctx.callbacks.onReport();
    } else if (type == kM1 || type == kM2) {
        QCoro::Task<void> answering = onManifest(type, std::move(*decoding), mine);
        co_await std::move(answering);
    } else if (type == kD1 || type == kD2) {
        QCoro::Task<void> applying = onDiff(type, body);
        co_await std::move(applying);
    } else if (type == kDone) {
        finish(SyncRoundOutcome::exchanged);
        startMedia();
        if (m_ctx.callbacks.onReport) m_ctx.callbacks.onReport();
    }
}

void SyncSessionRounds::onRoot(const Bytes& body) {
    const std::optional<sync_messages::Root> peer = sync_messages::decodeRoot(body);
    if (!peer) return;
    m_inSync = false;
    notePeerReads(peer->reads);
    notePeerClock(*peer, std::nullopt);
    observe(peer->hlc);
    const std::int64_t root = m_ctx.deviceSync.syncRoot();
    const SyncManifest& own = m_ctx.deviceSync.fullManifest();
    const SyncManifest::BucketHashes mine = own.bucketHashes();
    // The peer's buckets, whole or as its changes since both sides held the same.
    std::optional<SyncManifest::BucketHashes> peerBuckets = peer->buckets;
    if (!peerBuckets && peer->since && m_agreed && m_agreed->digest == peer->since->agreed) {
        SyncManifest::BucketHashes rebuilt = m_agreed->buckets;
        if (SyncManifest::applyBucketDelta(peer->since->delta, rebuilt)) peerBuckets = rebuilt;
    }
    sync_messages::Root answer{.root = root,
                               .hlc = m_ctx.repository.currentClock(),
                               .reads = sync_messages::kReads,
                               .media = mediaDigest(),
                               .time = m_ctx.repository.clock().agreedNow()};
    m_mediaEqual = peer->media && answer.media && *peer->media == *answer.media;
    if (root == peer->root) {
        answer.digest = sync_messages::digestOf(mine);
        if (peerBuckets == mine) agree(mine, true);
    } else if (peerBuckets) {
        // The cells of the buckets that differ, so that the initiator sends entries
        // only for the cells that differ.
        sync_messages::Root::Cells cells;
        for (std::size_t i = 0; i < SyncManifest::kBuckets; ++i) {
            if (mine[i] == (*peerBuckets)[i]) continue;
            cells.buckets.set(i);
            cells.hashes.push_back(own.cellHashes(i));
        }
        // Which of those cells changed here since both sides held the same: the
        // initiator's entries for the others tell nothing this side needs.
        if (cells.buckets.any() && m_agreed && m_agreed->cells) {
            const std::array<std::uint64_t, SyncManifest::kCells>& now = own.allCellHashes();
            SyncManifest::CellSet changed;
            for (std::size_t c = 0; c < SyncManifest::kCells; ++c) {
                if (cells.buckets.test(c / SyncManifest::kCellsPerBucket) && now[c] != (*m_agreed->cells)[c]) changed.set(c);
            }
            answer.changedSince = changed;
        }
        if (cells.buckets.any()) answer.cells = std::move(cells);
    } else {
        answer.buckets = mine;
    }
    m_wire.queue(kR2, sync_messages::encodeRoot(answer, m_peerReads >= 2));
    // An initiator that reads the lean forms sends no "insync" to a side that reads them:
    // equal roots end the round here.
    if (root == peer->root && peer->reads >= 2) {
        m_inSync = true;
        startMedia();
    }
    // Unequal roots: a manifest and batches follow, this side writes the peer's last.
    if (root == peer->root) releaseCacheAnswering();
    else holdCacheAnswering();
    if (m_ctx.callbacks.onReport) m_ctx.callbacks.onReport();
}

QCoro::Task<void> SyncSessionRounds::onRootAnswer(Bytes body) {
    const std::optional<sync_messages::Root> peer = sync_messages::decodeRoot(body);
    if (!peer) co_return;
    notePeerReads(peer->reads);
    notePeerClock(*peer, m_openedAtMs);
    observe(peer->hlc);
    m_mediaEqual = m_opened && m_opened->media && peer->media && *m_opened->media == *peer->media;
    const SyncManifest& own = m_ctx.deviceSync.fullManifest();
    if (peer->root == m_ctx.deviceSync.syncRoot()) {
        const SyncManifest::BucketHashes mine = own.bucketHashes();
        if (peer->digest == sync_messages::digestOf(mine)) agree(mine, true);
        m_inSync = true;
        if (peer->reads < 2) m_wire.queue(kInSync, {});
        finish(SyncRoundOutcome::inSync);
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
        agree(m_opened->buckets, false);
        differing = cellsDiffering(own.bucketHashes(), m_opened->buckets);
    }
    // Equal cells and unequal roots: only the whole manifest can tell.
    SyncManifest::CellSet listed = differing;
    if (differing.none()) {
        differing.set();
        listed.set();
    } else if (peer->cells && peer->changedSince) {
        // The peer holds in its other cells only rows this device held too (or older
        // ones), and sends none of them: entries there would tell it nothing. "k" still
        // names every differing cell, for the peer's answering manifest.
        listed &= *peer->changedSince;
    }
    const std::int64_t clock = m_ctx.repository.currentClock();
    const bool packed = m_peerReads >= 1;
    // An edit's round lists a few cells of a large vault: their entries cost less here than
    // a worker's turn.
    if (own.sizeIn(listed) < kManifestEncodedOnTheLoopBelow) {
        m_wire.queue(kM1, sync_messages::encodeManifest(own, listed, clock, differing, packed));
        co_return;
    }
    // A whole vault's entries are written out and packed on the pool: here they held the
    // loop for some fifty milliseconds. What the peer sends next is handled once this
    // manifest is queued.
    const std::shared_ptr<bool> alive = m_ctx.alive;
    QCoro::Task<Bytes> encoding =
        runOffThreadOn(foregroundPool(), [held = m_ctx.deviceSync.sharedManifest(), listed, clock, differing, packed] {
            return sync_messages::encodeManifest(*held, listed, clock, differing, packed);
        });
    Bytes manifest = co_await std::move(encoding);
    if (!*alive) co_return;
    m_wire.queue(kM1, std::move(manifest));
}

QCoro::Task<void> SyncSessionRounds::onManifest(const std::string& type,
                                                QCoro::Task<std::optional<sync_messages::Manifest>> decoding,
                                                Completer<bool> planned) {
    const std::shared_ptr<bool> alive = m_ctx.alive;
    std::optional<sync_messages::Manifest> peer = co_await std::move(decoding);
    if (!*alive || !peer) co_return;
    observe(peer->hlc);
    const bool lean = m_peerReads >= 1;
    // Cells unchanged here since both sides were found holding the same hold nothing the
    // peer lacks: what it holds there now is that or newer. Sending those rows anyway sent
    // this device's old version of every row the peer had just edited.
    SyncManifest::CellSet outgoing = peer->cells;
    if (m_agreed && m_agreed->cells) {
        const std::array<std::uint64_t, SyncManifest::kCells>& now = m_ctx.deviceSync.fullManifest().allCellHashes();
        for (std::size_t c = 0; c < SyncManifest::kCells; ++c) {
            if (outgoing.test(c) && now[c] == (*m_agreed->cells)[c]) outgoing.reset(c);
        }
        // Not so the membership's: where a merge here refused what the peer wrote (a record
        // nobody may write, or one dated beyond this clock's reach), this copy stayed as
        // agreed, and the peer, which lacks it, would hold its own version for good.
        const std::size_t membership = DeviceSync::membershipCell();
        if (peer->cells.test(membership)) outgoing.set(membership);
    }
    // This device's manifest as it stands: compared with the peer's, and the answer made
    // from it, on the pool (a whole vault's held the loop for a few tens of milliseconds
    // each); the rows of the keys that go are read as they stand when they are read.
    const std::shared_ptr<const SyncManifest> own = m_ctx.deviceSync.sharedManifest();
    const auto theirs = std::make_shared<const SyncManifest>(std::move(peer->manifest));
    DeviceSync::PlannedDiff diff;
    if (own->size() + theirs->size() >= kManifestEntriesComparedOnTheLoopBelow) {
        // The rows that go are sorted by table there too: a whole vault's keys gathered into
        // the plan held the loop for several milliseconds.
        QCoro::Task<DeviceSync::PlannedDiff> comparing = runOffThreadOn(foregroundPool(), [own, theirs, outgoing] {
            return DeviceSync::planKeys(DeviceSync::outgoingKeys(*own, *theirs, outgoing));
        });
        diff = co_await std::move(comparing);
        if (!*alive) co_return;
    } else {
        diff = DeviceSync::planKeys(DeviceSync::outgoingKeys(*own, *theirs, outgoing));
    }
    m_ctx.deviceSync.completePlan(diff, *theirs, lean);
    // What the peer sent next is handled now: the rows the diff takes are chosen.
    planned.complete(true);
    // The answering manifest is encoded on the pool beside the diff's batches, and goes
    // after them.
    std::optional<QCoro::Task<Bytes>> answer;
    if (type == kM1) {
        answer = runOffThread([own, clock = m_ctx.repository.currentClock(), cells = peer->cells, packed = lean] {
            return sync_messages::encodeManifest(*own, cells, clock, cells, packed);
        });
    }
    QCoro::Task<void> sending = m_diffs.send(type == kM1 ? kD1 : kD2, std::move(diff));
    co_await std::move(sending);
    if (!*alive) co_return;
    if (answer) {
        Bytes manifest = co_await std::move(*answer);
        if (!*alive) co_return;
        m_wire.queue(kM2, std::move(manifest));
    }
}

QCoro::Task<void> SyncSessionRounds::onDiff(const std::string& type, const Bytes& body) {
    const bool answering = type == kD2;
    QCoro::Task<void> receiving = m_diffs.receive(body, [this, answering](bool applied, bool more) {
        if (answering && applied && !more) {
            m_wire.queue(kDone, {});
            startMedia();
        }
        // The round's writes on this side are over (or it failed here).
        if (answering && (!applied || !more)) releaseCacheAnswering();
    });
    co_await std::move(receiving);
}

}  // namespace ostrel
