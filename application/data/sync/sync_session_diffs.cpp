#include "application/data/sync/sync_session_diffs.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include <time.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "application/core/async/detach.h"
#include "application/core/async/worker_pool.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/diff_codec.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

namespace {

// Batches a quarter of the largest allowed: more of them are packed side by side, the
// first leaves (and the peer starts unpacking and writing it) sooner, and the peer
// unpacks the next ones while it writes.
constexpr std::size_t kSentBatchBytes = 1024 * 1024;
// The first batch an eighth of that, each next one twice the one before: the peer writes
// batches more slowly than this side reads and packs them, so only the first one's packing,
// travel and unpacking keep it from starting, and a full one packed beside the next ones
// took a tenth of a second or more; while the peer writes the small ones the larger ones
// follow in time.
constexpr std::size_t kFirstBatchShare = 8;
// From this size of JSON on, a batch is packed by Huffman codes only (see diff_codec).
constexpr std::size_t kRowsPackedFrom = 64 * 1024;
// A diff with a batch from this size on is unpacked on the foreground pool (see decode),
// its smaller last batch included; an edit's few hundred bytes stay on the vault's pool,
// whose threads are kept, while the foreground pool's have mostly ended between two edits
// and one would be started for each.
constexpr std::size_t kUnpackedAtLoopPriorityFrom = 4 * 1024;

// A diff of at most this many rows is read on the loop: an edit's few rows cost less there
// than a turn of the pool.
constexpr std::size_t kRowsReadOnTheLoopMost = 256;

// A peer's batch is written a piece at a time, each piece one transaction in a turn of the
// loop of its own: a whole batch of grants written at once held it for up to fifty
// milliseconds. Pieces are sized to take about this long in the loop thread's own
// processor time: on a busy machine a piece's wall time counts the turns other programs
// took meanwhile, and sized by it pieces shrank to a few rows that each still cost a
// transaction.
constexpr std::int64_t kPieceMicroseconds = 5000;
constexpr std::size_t kFirstPieceRows = 256;
constexpr std::size_t kPieceRowsLeast = 64;

std::int64_t threadMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// Where the writing of a batch stands.
struct PieceCursor {
    bool headTaken = false;
    std::size_t grants = 0;
    std::size_t nodes = 0;
    std::size_t history = 0;

    bool done(const VaultSnapshot& batch) const {
        return headTaken && grants == batch.grants.size() && nodes == batch.nodes.size() &&
               history == batch.history.size();
    }
};

template <typename Row>
void takeRows(std::vector<Row>& from, std::size_t& at, std::vector<Row>& into, std::size_t& rows) {
    const std::size_t n = std::min(rows, from.size() - at);
    into.reserve(n);
    std::move(from.begin() + static_cast<std::ptrdiff_t>(at), from.begin() + static_cast<std::ptrdiff_t>(at + n),
              std::back_inserter(into));
    at += n;
    rows -= n;
}

// The next piece of the batch: the first carries all it holds besides rows (header,
// deletion records, identities, methods, membership), so that those are written together;
// every piece carries the header the batch is written under.
VaultSnapshot takePiece(VaultSnapshot& batch, PieceCursor& at, std::size_t rows) {
    VaultSnapshot piece;
    piece.header = batch.header;
    piece.withHeader = batch.withHeader;
    piece.more = batch.more;
    if (!at.headTaken) {
        at.headTaken = true;
        piece.identities = std::move(batch.identities);
        piece.methods = std::move(batch.methods);
        piece.secret = std::move(batch.secret);
        piece.membership = std::move(batch.membership);
        piece.deleted = std::move(batch.deleted);
    }
    takeRows(batch.grants, at.grants, piece.grants, rows);
    takeRows(batch.nodes, at.nodes, piece.nodes, rows);
    takeRows(batch.history, at.history, piece.history, rows);
    return piece;
}

Bytes packBatch(const VaultSnapshot& batch) {
    // An edit's few hundred bytes are mostly the JSON's own names, which the full deflate
    // takes back: it stays smaller that way and costs nothing.
    const Bytes json = batch.toBytes();
    return diff_codec::pack(json, json.size() > kRowsPackedFrom ? diff_codec::Packing::rows : diff_codec::Packing::text);
}

// Opens the grants just written while the next batches travel and are unpacked: a merge
// of a row both sides hold (a folder that gained the peer's children) needs every grant
// opened, and waiting for that until a later batch held the whole vault's copy back by half
// a second. The refresh is incremental and one at a time, so the merge's own finds only
// what came after. It runs at the loop's priority: behind the window, on a busy machine,
// ten thousand opens took most of a second while the sync's last merge waited for them.
QCoro::Task<void> warmReadModel(VaultRepository& repository, const crypto::VaultSession& session) {
    try {
        QCoro::Task<void> refreshing =
            repository.reads().refreshReadModel(session, RefreshFor::sync);
        co_await std::move(refreshing);
    } catch (const std::exception&) {
        // Closed or locked meanwhile: whoever needs the model next refreshes it.
    }
}

}  // namespace

QCoro::Task<void> SyncSessionDiffs::send(std::string type, DeviceSync::PlannedDiff diff) {
    // The reading worker hands each batch back through the application object, which
    // outlives every session: the session itself may be gone by then (a peer that asked for
    // everything and hung up at once), and a posted call to a deleted object crashes. Only the
    // shared stream is touched there, so the application object must live on the session's
    // thread; a session on another thread reads on its own loop.
    QObject* const mailbox = QCoreApplication::instance();
    const bool offTheLoop = diff.rows() > kRowsReadOnTheLoopMost && mailbox != nullptr &&
                            mailbox->thread() == m_ctx.owner.thread();
    const std::shared_ptr<ReadConnection> reader = offTheLoop ? m_ctx.deviceSync.reader() : nullptr;
    if (!reader) {
        QCoro::Task<void> sending = send(std::move(type), m_ctx.deviceSync.readPlanned(std::move(diff)));
        co_await std::move(sending);
        co_return;
    }
    // A whole vault's rows, read on the loop, held it for a seventh of a second before the
    // first batch was even packed, and that one was then packed beside all the others. Here
    // a worker at the loop's priority reads them through a connection of its own and hands
    // each batch to the pool as soon as its rows are read; the loop sends them in order.
    const std::shared_ptr<bool> alive = m_ctx.alive;
    // Loop side only: the batches being packed, in order, and whether the reading ended.
    struct Stream {
        std::deque<QFuture<Bytes>> packing;
        bool ended = false;
        std::exception_ptr failure;
        Completer<bool> wake;
        void post(QObject* owner, std::function<void(Stream&)> change, const std::shared_ptr<Stream>& self) {
            QMetaObject::invokeMethod(owner, [self, change = std::move(change)] {
                change(*self);
                std::exchange(self->wake, Completer<bool>()).complete(true);
            }, Qt::QueuedConnection);
        }
    };
    auto stream = std::make_shared<Stream>();
    QObject* const owner = mailbox;
    const std::size_t batchBytes = std::min(m_ctx.options.batchBytes, kSentBatchBytes);
    static_cast<void>(runOnPool(foregroundPool(), [reader, batchBytes, owner, stream,
                                                    plan = std::make_shared<DeviceSync::PlannedDiff>(std::move(diff))] {
        std::exception_ptr failure;
        try {
            reader->read([&](SQLite::Database& connection) {
                DeviceSync::readPlannedInBatches(
                    std::move(*plan), connection, batchBytes,
                    [&](VaultSnapshot batch) {
                        QFuture<Bytes> packed = runOnPool(foregroundPool(), [part = std::make_shared<const VaultSnapshot>(
                                                                                std::move(batch))] { return packBatch(*part); });
                        stream->post(owner, [packed](Stream& s) { s.packing.push_back(packed); }, stream);
                    },
                    batchBytes / kFirstBatchShare);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        stream->post(owner, [failure](Stream& s) {
            s.ended = true;
            s.failure = failure;
        }, stream);
    }));
    while (true) {
        while (stream->packing.empty() && !stream->ended) {
            const Completer<bool> wake = stream->wake;
            co_await wake;
            if (!*alive) co_return;
        }
        if (stream->packing.empty()) break;
        QFuture<Bytes> next = stream->packing.front();
        stream->packing.pop_front();
        Bytes body = co_await next;
        if (!*alive) co_return;
        m_wire.queue(type, std::move(body));
    }
    if (stream->failure) std::rethrow_exception(stream->failure);
}

QCoro::Task<void> SyncSessionDiffs::send(std::string type, VaultSnapshot diff) {
    // Encoded and packed on the worker pool, each batch a job of its own, and handed to the
    // channel in order as each is ready: a whole vault's diff held the loop for a second
    // here, and the first batch left only once the last was packed.
    const std::shared_ptr<bool> alive = m_ctx.alive;
    std::vector<QCoro::Task<Bytes>> packing;
    const std::size_t batchBytes = std::min(m_ctx.options.batchBytes, kSentBatchBytes);
    for (VaultSnapshot& part : DeviceSync::batches(std::move(diff), batchBytes, batchBytes / kFirstBatchShare)) {
        packing.push_back(
            runOffThread([part = std::make_shared<const VaultSnapshot>(std::move(part))] { return packBatch(*part); }));
    }
    for (QCoro::Task<Bytes>& batch : packing) {
        Bytes body = co_await std::move(batch);
        if (!*alive) co_return;
        m_wire.queue(type, std::move(body));
    }
}

QCoro::Task<SyncSessionDiffs::Decoded> SyncSessionDiffs::decode(Bytes body, QThreadPool* pool) {
    // Unpacked and decoded on a worker (a batch of a whole vault's diff held the loop for a
    // fifth of a second, and the next batches waited in the socket meanwhile), at the loop's
    // priority: the writes wait for it, and on the vault's pool it queued behind the
    // opening of the grants written before it.
    return runOffThreadOn(pool, [body = std::move(body)]() -> Decoded {
        try {
            auto d = std::make_shared<VaultSnapshot>(VaultSnapshot::fromBytes(diff_codec::unpack(body), true));
            // In key order, so that the pieces the batch is written in each reach the next
            // pages of the tables' indexes: in the sender's order every piece reached pages
            // all over them, and each commit wrote those pages to the log again.
            std::sort(d->grants.begin(), d->grants.end(), [](const crypto::GrantRecord& a, const crypto::GrantRecord& b) {
                return std::tie(a.credentialId, a.nodeId) < std::tie(b.credentialId, b.nodeId);
            });
            std::sort(d->nodes.begin(), d->nodes.end(),
                      [](const crypto::NodeRecord& a, const crypto::NodeRecord& b) { return a.id < b.id; });
            std::sort(d->history.begin(), d->history.end(),
                      [](const HistoryRecord& a, const HistoryRecord& b) { return a.id < b.id; });
            return {d, {}};
        } catch (const std::exception& error) {
            return {nullptr, error.what()};
        }
    });
}

QCoro::Task<void> SyncSessionDiffs::receive(Bytes body, std::function<void(bool, bool)> then) {
    const std::shared_ptr<bool> alive = m_ctx.alive;
    while (m_queued >= kUnpackedAhead) {
        const Completer<bool> progress = m_progress;
        co_await progress;
        if (!*alive) co_return;
    }
    ++m_queued;
    const Completer<bool> previous = m_lastApplied;
    Completer<bool> mine;
    m_lastApplied = mine;
    // A diff's first batches are its smallest (each twice the one before): a batch that
    // comes while another is still queued, or after one that said more follow, belongs to
    // a diff of many, however small it is. On the vault's pool, behind other work, the
    // second batch of a whole folder's copy waited there until that work was done.
    if (body.size() >= kUnpackedAtLoopPriorityFrom || m_queued > 1) m_largeDiff = true;
    QCoro::Task<Decoded> decoding = decode(std::move(body), m_largeDiff ? foregroundPool() : vaultPool());
    QCoro::Task<void> applying = applyInTurn(std::move(decoding), previous, mine, std::move(then));
    detach(&m_ctx.owner, std::move(applying));
}

QCoro::Task<void> SyncSessionDiffs::applyInTurn(QCoro::Task<Decoded> decoding, Completer<bool> previous,
                                                Completer<bool> mine, std::function<void(bool, bool)> then) {
    const std::shared_ptr<bool> alive = m_ctx.alive;
    // Whatever happens, the next batch's turn comes (it ends there too if the session went).
    crypto::ScopeExit turnOver([mine]() mutable { mine.complete(false); });
    Decoded decoded = co_await std::move(decoding);
    if (decoded.snapshot && decoded.snapshot->more) m_largeDiff = true;
    co_await previous;
    if (!*alive) co_return;
    bool more = false;
    bool applied = false;
    try {
        QCoro::Task<bool> applying = applyDecoded(std::move(decoded), more);
        applied = co_await std::move(applying);
    } catch (const std::exception&) {
        // The session closed or the vault locked meanwhile: nothing more of it is applied.
    }
    if (!*alive) co_return;
    --m_queued;
    if (!more || !applied) m_largeDiff = false;
    if (then) then(applied, more);
    if (!*alive) co_return;
    // Last: the next batch's apply resumes inside these, on this stack.
    Completer<bool> progress = std::exchange(m_progress, Completer<bool>());
    mine.complete(applied);
    progress.complete(true);
}

QCoro::Task<void> SyncSessionDiffs::settled() {
    const Completer<bool> last = m_lastApplied;
    co_await last;
}

QCoro::Task<bool> SyncSessionDiffs::applyDecoded(Decoded decoded, bool& more) {
    const std::shared_ptr<bool> alive = m_ctx.alive;
    SyncApplyResult result;
    std::size_t nodes = 0;
    // A diff without the header carries none of its changes: this device's own stands in.
    if (decoded.snapshot && !decoded.snapshot->withHeader) {
        if (const std::optional<crypto::VaultHeader> own = m_ctx.repository.header()) {
            decoded.snapshot->header = *own;
            decoded.snapshot->withHeader = true;
        }
    }
    const SyncSessionCallbacks& callbacks = m_ctx.callbacks;
    try {
        if (!decoded.snapshot) throw std::runtime_error(decoded.error);
        VaultSnapshot& snapshot = *decoded.snapshot;
        more = snapshot.more;
        nodes = snapshot.nodes.size();
        const bool grantsIn = !snapshot.grants.empty();
        const std::size_t most = std::max<std::size_t>(1, m_ctx.options.writtenRowsMost);
        if (m_pieceRows == 0) m_pieceRows = kFirstPieceRows;
        PieceCursor at;
        while (!at.done(snapshot)) {
            if (at.headTaken) {
                // A turn of the loop of its own for each piece after the first.
                QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(0));
                co_await std::move(pause);
                if (!*alive) co_return false;
            }
            const VaultSnapshot piece = takePiece(snapshot, at, std::min(m_pieceRows, most));
            const std::int64_t started = threadMicroseconds();
            SyncApplyResult written =
                m_ctx.deviceSync.apply(piece, DeviceSync::Mode::sync, m_ctx.repository.clock().agreedNow());
            const std::int64_t took = threadMicroseconds() - started;
            // The next piece sized from this one's pace, when it was large enough to tell.
            const std::size_t rows = piece.grants.size() + piece.nodes.size() + piece.history.size();
            if (rows >= kPieceRowsLeast && took > 0) {
                const auto paced = static_cast<std::size_t>(static_cast<std::int64_t>(rows) * kPieceMicroseconds / took);
                m_pieceRows = std::clamp<std::size_t>((m_pieceRows + paced) / 2, kPieceRowsLeast, most);
            }
            std::move(written.conflictingNodes.begin(), written.conflictingNodes.end(),
                      std::back_inserter(result.conflictingNodes));
            std::move(written.conflictingGrants.begin(), written.conflictingGrants.end(),
                      std::back_inserter(result.conflictingGrants));
            result.membershipChanged = result.membershipChanged || written.membershipChanged;
        }
        if (more && grantsIn && !m_ctx.vaultSession.isDestroyed()) {
            m_warmed = true;
            detach(&m_ctx.owner, warmReadModel(m_ctx.repository, m_ctx.vaultSession));
        }
    } catch (const std::exception& error) {
        if (callbacks.onFailure) callbacks.onFailure(std::string("a peer's diff was refused: ") + error.what());
        co_return false;
    }
    // Rows both sides changed are merged once the last batch is in (each row of a diff is
    // in one batch only): a merge may need every grant opened (a folder that gained the
    // peer's children), and waiting for that held back the batches after it.
    std::move(result.conflictingNodes.begin(), result.conflictingNodes.end(), std::back_inserter(m_heldNodes));
    std::move(result.conflictingGrants.begin(), result.conflictingGrants.end(), std::back_inserter(m_heldGrants));
    if (more && m_heldNodes.size() + m_heldGrants.size() < kHeldConflicts) {
        if ((nodes > 0 || result.membershipChanged) && callbacks.onApplied) callbacks.onApplied();
        co_return true;
    }
    const std::vector<crypto::NodeRecord> conflictingNodes = std::exchange(m_heldNodes, {});
    const std::vector<crypto::GrantRecord> conflictingGrants = std::exchange(m_heldGrants, {});
    // After batches of grants the merge finds the model behind the rows last written and
    // brings it up to date first: done here at the loop's priority, as the warming before
    // it, since the merge's own would run behind the window while the whole sync waits.
    if (std::exchange(m_warmed, false) && !conflictingNodes.empty() && !m_ctx.vaultSession.isDestroyed()) {
        QCoro::Task<void> warming = warmReadModel(m_ctx.repository, m_ctx.vaultSession);
        co_await std::move(warming);
        if (!*alive) co_return false;
    }
    // Read on the loop, computed on the pool, written in one transaction only if nothing
    // was written meanwhile (else merged again from the rows as they now stand).
    QCoro::Task<VaultRepository::MergeResult> merging =
        m_ctx.repository.merge().mergeNodesAsync(m_ctx.vaultSession, conflictingNodes, conflictingGrants);
    const VaultRepository::MergeResult mergeResult = co_await std::move(merging);
    if (!*alive) co_return false;
    const int merged = mergeResult.written;
    // The peer keeps its version of these nodes until the clocks agree: every later round
    // meets it again, so the link shows why it never gets in sync, until a diff merges
    // without one held (its clock, or this one, was set right).
    if (!conflictingNodes.empty()) m_peerClockAhead = !mergeResult.clockAhead.empty();
    const int grants = m_ctx.repository.repairs().resolveGrantConflicts(m_ctx.vaultSession, conflictingGrants);
    if ((nodes > 0 || merged > 0 || grants > 0 || result.membershipChanged) && callbacks.onApplied) {
        callbacks.onApplied();
    }
    co_return true;
}

}  // namespace ostrel
