#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <numeric>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "application/data/repositories/vault_merge.h"

#include "application/data/merge/node_merge.h"
#include "application/data/repositories/ahead_stamps.h"
#include "application/data/repositories/grant_boxes.h"
#include "application/data/repositories/off_thread.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/session_closed.h"
#include "application/data/repositories/tree_reader.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeRecord;
using crypto::NodeType;
using crypto::SecureBytes;
using crypto::VaultSession;

namespace {

// Merges computed on the worker pool that a write overtook before the merge is done in
// place.
constexpr int kMergeAttemptsOffLoop = 3;

// Tells the observer, if any, that a loop step begins now and ends with the scope.
class ObservedStep {
public:
    ObservedStep(const VaultMerge::LoopStepObserver& observer, VaultMerge::LoopStep step)
        : m_observer(observer), m_step(step) {
        if (m_observer) m_observer(m_step, true);
    }
    ~ObservedStep() {
        if (m_observer) m_observer(m_step, false);
    }
    ObservedStep(const ObservedStep&) = delete;
    ObservedStep& operator=(const ObservedStep&) = delete;

private:
    const VaultMerge::LoopStepObserver& m_observer;
    VaultMerge::LoopStep m_step;
};

}  // namespace

std::int64_t VaultMerge::maxOrderingTimestamp(const crypto::NodePayload& payload) {
    return ahead_stamps::maxOrderingTimestamp(payload);
}

// ---- Merging nodes ----

bool VaultMerge::modelCurrent(const VaultSession& session) {
    const SessionReadModel* model = m_sessions.heldModel(session);
    return model != nullptr && model->changes() == m_db.changeCount();
}

VaultMerge::PreparedMerge VaultMerge::prepareMerge(const VaultSession& session,
                                                   std::shared_ptr<const std::vector<NodeRecord>> incomingRows,
                                                   const std::vector<GrantRecord>& incomingGrants) {
    PreparedMerge prepared;
    prepared.limit = m_clock.observeLimit();
    prepared.incomingGrants = incomingGrants;
    prepared.incomingRows = std::move(incomingRows);
    const std::vector<NodeRecord>& incoming = *prepared.incomingRows;
    if (incoming.empty()) return prepared;
    // A read model that is up to date holds the keys and the local rows already. One that
    // is behind (a write since it was read) still holds the keys of the grants unchanged
    // since: the rows and the session's grants on the changed nodes are read by primary
    // key in one statement each, and a grant the model does not hold as it now stands is
    // opened on the worker pool, never here.
    const SessionReadModel* model = m_sessions.heldModel(session);
    const bool current = model != nullptr && model->changes() == m_db.changeCount();
    // Each node looked up once: ten thousand entries do not stay in the cache.
    std::vector<OpenedGrantPtr> heldOf(incoming.size());
    std::vector<std::size_t> slotOf(incoming.size());
    std::vector<std::string> ids;
    ids.reserve(incoming.size());
    for (std::size_t i = 0; i < incoming.size(); ++i) {
        if (model != nullptr) heldOf[i] = model->entry(incoming[i].id, slotOf[i]);
        // The model read the session's grants with their node rows: a grant without a row
        // is a node this device does not store. The model keeps no row's bytes: those it
        // has are read here.
        if (!current || !heldOf[i] || heldOf[i]->row) ids.push_back(incoming[i].id);
    }
    auto rows = std::make_shared<const std::vector<NodeRecord>>(m_dao.readNodes(ids));
    prepared.localRows = rows;
    std::unordered_map<std::string_view, const NodeRecord*> rowOf;
    for (const NodeRecord& row : *rows) rowOf.emplace(row.id, &row);
    std::unordered_map<std::string, GrantRecord> ownGrants;
    if (!current) {
        for (GrantRecord& grant : m_dao.readGrantsOn(session.identityId(), ids)) {
            ownGrants.emplace(grant.nodeId, std::move(grant));
        }
    }

    VaultRepairs::Keyring keyring(m_sessions, session);
    for (std::size_t i = 0; i < incoming.size(); ++i) {
        const NodeRecord& record = incoming[i];
        PreparedMerge::Item item;
        OpenedGrantPtr& held = heldOf[i];
        const NodeRecord* local = nullptr;
        if (const auto row = rowOf.find(record.id); row != rowOf.end()) local = row->second;
        bool keyed = false;
        if (current) {
            keyed = held && held->isContent() && held->opened && held->key;
        } else if (const auto own = ownGrants.find(record.id);
                   own != ownGrants.end() && own->second.kind == GrantKind::content) {
            if (held && held->opened && held->grant.matches(own->second)) {
                keyed = held->key.has_value();
            } else {
                item.ownGrant = own->second;
                keyed = true;
            }
        }
        if (!keyed) {
            // A node only a profile holds: the master reaches it through the keyring.
            std::optional<SecureBytes> key = m_repairs.keyThroughKeyring(record.id, keyring, local);
            if (!key) continue;
            item.key = std::move(*key);
        } else if (!item.ownGrant) {
            item.key = held->key->clone();
        }
        item.incoming = &record;
        if (keyed && !item.ownGrant) {
            item.held = std::move(held);
            item.heldSlot = slotOf[i];
        }
        // Read where the statement put it, not copied.
        item.stored = local;
        prepared.items.push_back(std::move(item));
    }
    const bool toOpen = std::any_of(prepared.items.begin(), prepared.items.end(),
                                    [](const PreparedMerge::Item& item) { return item.ownGrant.has_value(); });
    if (toOpen) {
        // The private half is zero-filled when the last holder lets go.
        prepared.keyPair = std::make_shared<const crypto::AsymmetricKeyPair>(
            crypto::AsymmetricKeyPair{session.keyPair().privateKey.clone(), session.keyPair().publicKey});
    }
    return prepared;
}

VaultMerge::ComputedMerge VaultMerge::computeMerge(crypto::VaultCrypto& crypto, PreparedMerge& prepared,
                                                   const std::atomic<bool>* cancel) {
    ComputedMerge computed;
    computed.items.resize(prepared.items.size());
    const auto work = [&](std::size_t i) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        PreparedMerge::Item& item = prepared.items[i];
        ComputedMerge::Item& out = computed.items[i];
        out.id = item.incoming->id;
        const NodeRecord* local = item.localRow();
        std::optional<crypto::GrantMeta> ownMeta;
        if (item.ownGrant) {
            try {
                grant_boxes::Opened opened = grant_boxes::open(crypto.backend(), *prepared.keyPair, *item.ownGrant);
                if (!opened.key) throw crypto::DecryptionFailure();
                item.key = std::move(*opened.key);
                ownMeta = std::move(opened.meta);
            } catch (const std::exception&) {
                out.outcome = ComputedMerge::Outcome::keyUnopened;
                return;
            }
        }
        // The read model's entry for the row about to be written: the grant it holds (or
        // the one just opened) with the new row and payload.
        const auto entryFor = [&](const NodeRecord& row, std::optional<crypto::NodePayload> payload) {
            auto entry = std::make_shared<OpenedGrant>();
            entry->opened = true;
            if (item.held) {
                entry->grant = item.held->grant;
                entry->meta = item.held->meta;
            } else if (ownMeta) {
                entry->grant = HeldGrant(*item.ownGrant);
                entry->meta = *ownMeta;
            } else {
                return OpenedGrantPtr();
            }
            entry->key = item.key.clone();
            entry->row = HeldRow(row);
            if (payload) entry->payload = SharedPayload::make(std::move(*payload));
            return OpenedGrantPtr(std::move(entry));
        };
        const auto takeAsItCame = [&](std::optional<crypto::NodePayload> payload) {
            out.outcome = ComputedMerge::Outcome::writeAsIs;
            out.record = *item.incoming;
            out.entry = entryFor(*out.record, std::move(payload));
        };
        if (local == nullptr) {
            std::optional<crypto::NodePayload> payload;
            try {
                payload = crypto.openNode(item.key, *item.incoming);
            } catch (const std::exception&) {
                // Stored as it came; the model, like a refresh, holds it unreadable.
            }
            takeAsItCame(std::move(payload));
            return;
        }
        try {
            out.localPayload = crypto.openNode(item.key, *local);
        } catch (const crypto::DecryptionFailure&) {
            // This device's version opens with no key it holds (the repair after a load
            // left it for this): the peer's version takes its place once it opens.
            try {
                takeAsItCame(crypto.openNode(item.key, *item.incoming));
            } catch (const std::exception&) {
                out.outcome = ComputedMerge::Outcome::skip;
            }
            return;
        }
        crypto::NodePayload incomingPayload;
        try {
            incomingPayload = crypto.openNode(item.key, *item.incoming);
        } catch (const crypto::DecryptionFailure&) {
            // Sealed under another key: settled on the loop, where the grants are.
            out.outcome = ComputedMerge::Outcome::reKeyed;
            return;
        }
        out.stamp = maxOrderingTimestamp(incomingPayload);
        out.localAhead = maxOrderingTimestamp(*out.localPayload) > prepared.limit;
        if (out.stamp > prepared.limit) {
            // Held, not dropped: the peer offers it again every round, and it is merged once
            // the clocks agree (this one set right, or the peer's stamped again).
            out.outcome = ComputedMerge::Outcome::clockAhead;
            return;
        }
        out.merged = mergedPayload(*out.localPayload, incomingPayload);
        out.record = crypto.sealNode(out.id, item.key, *out.merged);
        // Sealing is deterministic: the same bytes are the same payload under the same key.
        if (out.record->sealed == local->sealed) {
            out.outcome = ComputedMerge::Outcome::unchanged;
            return;
        }
        out.gainedFolders = foldersGained(*out.localPayload, *out.merged);
        out.outcome = ComputedMerge::Outcome::merged;
        out.entry = entryFor(*out.record, out.merged);
    };
    std::vector<std::size_t> indexes(prepared.items.size());
    std::iota(indexes.begin(), indexes.end(), std::size_t{0});
    if (indexes.size() < 8) {
        for (std::size_t i : indexes) work(i);
    } else {
        blockingMapOnAnyThread(indexes, work);
    }
    return computed;
}

std::vector<std::string> VaultMerge::foldersGained(const crypto::NodePayload& local,
                                                   const crypto::NodePayload& merged) {
    if (merged.type != NodeType::folder) return {};
    std::unordered_set<std::string> before;
    for (const ChildRef& ref : local.children) before.insert(ref.id);
    std::vector<std::string> gained;
    for (const ChildRef& ref : merged.children) {
        if (ref.type == NodeType::folder && !before.contains(ref.id)) gained.push_back(ref.id);
    }
    return gained;
}

crypto::NodePayload VaultMerge::mergedPayload(const crypto::NodePayload& local, const crypto::NodePayload& incoming) {
    // Never the peer's version in place of this one: a local version stamped past the
    // allowance is stamped again (restampAhead) before it is merged, not thrown away.
    return mergeNodePayload(local, incoming);
}

bool VaultMerge::needsRestamp(const PreparedMerge& prepared, const ComputedMerge& computed) {
    // The devices measured this clock off: what it typed is stamped again before anything
    // of theirs is merged over it.
    if (m_clock.wrongClock()) return true;
    bool localAhead = false;
    for (const ComputedMerge::Item& item : computed.items) {
        // The peer's clock runs ahead of this one, or this one is behind: nothing here is
        // stamped again, so a clock set back never makes this device's recent work older.
        if (item.outcome == ComputedMerge::Outcome::clockAhead) return false;
        localAhead = localAhead || item.localAhead;
    }
    return localAhead || m_clock.current() > prepared.limit;
}

ahead_stamps::Restamp VaultMerge::restampFor(std::int64_t limit) const {
    // Until a stamp is taken for them, stamps are found as the limit would stamp them.
    ahead_stamps::Restamp how{.limit = limit, .fresh = limit};
    if (const std::optional<RepositoryClock::WrongClock>& wrong = m_clock.wrongClock()) {
        how.shift = wrong->shiftMs * (std::int64_t{1} << Hlc::kCounterBits);
        how.typedFrom = wrong->typedFrom;
        how.typedTo = wrong->typedTo;
        how.typedUntil = Hlc::lastStampOf(wrong->typedAtMs + wrong->shiftMs);
    }
    return how;
}

// ---- Where the work runs, and its write ----

template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> VaultMerge::run(const VaultSession& session, Placement place, Work work) {
    if (place == Placement::inPlace) co_return work();
    QCoro::Task<std::invoke_result_t<Work&>> job =
        runOffThread(std::move(work), [&](const QFuture<void>& started) { m_sessions.lease(session, started); });
    co_return co_await std::move(job);
}

QCoro::Task<const SessionReadModel*> VaultMerge::currentModel(const VaultSession& session, Placement place) {
    if (place == Placement::inPlace) co_return &m_reads.readModel(session);
    if (!modelCurrent(session)) {
        const std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
        QCoro::Task<void> refresh = m_sessions.refreshModel(session);
        co_await std::move(refresh);
        if (cancel->load()) throw SessionClosed();
    }
    co_return m_sessions.heldModel(session);
}

QCoro::Task<std::optional<std::int64_t>> VaultMerge::commitUnlessWritten(const VaultSession& session,
                                                                         std::int64_t readAt, Placement place,
                                                                         std::function<void()> rows,
                                                                         OstrelDatabase::Durability durability,
                                                                         LoopStep step) {
    if (place == Placement::inPlace || !m_db.connectionHoldable()) {
        if (writtenSince(readAt, place)) co_return std::nullopt;
        const ObservedStep observed(m_stepObserver, step);
        m_clock.commit(rows, durability);
        co_return m_db.changeCount();
    }
    // The COMMIT of a thousand rows writes about as many log pages, one system call each,
    // and with the statements held the loop past a frame: the transaction runs on a worker
    // that holds the connection, and the loop waits only if it touches the database
    // meanwhile. What the rows carry was worked out before.
    const RepositoryClock::PendingCommit pending = m_clock.beginCommit();
    const std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
    QCoro::Task<std::optional<std::int64_t>> writing = runOffThread(
        [db = &m_db, clock = &m_clock, rows = std::move(rows), pending, readAt, durability] {
            return db->transactionHoldingConnection(
                readAt,
                [&] {
                    clock->writeCommit(pending);
                    rows();
                },
                durability);
        },
        // Closing the session waits for the write, so the database outlives it.
        [&](const QFuture<void>& job) { m_sessions.lease(session, job); });
    const std::optional<std::int64_t> changesAfter = co_await std::move(writing);
    // Closed meanwhile, perhaps with the repository: nothing of it is touched from here.
    if (cancel->load()) throw SessionClosed();
    if (!changesAfter) co_return std::nullopt;
    m_clock.settleCommit(pending);
    co_return changesAfter;
}

// ---- Stamping again what a wrong clock stamped ----

QCoro::Task<bool> VaultMerge::restampAhead(const VaultSession& session, std::int64_t limit, Placement place) {
    const std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
    {
        const ObservedStep step(m_stepObserver, LoopStep::restamp);
        m_clock.stepBackIfAhead();
    }
    const std::optional<RepositoryClock::WrongClock> wrong = m_clock.wrongClock();
    ahead_stamps::Restamp how = restampFor(limit);
    // The payloads and keys are the read model's, brought up to date off the loop: on a
    // vault of ten thousand items, reading and opening every row here held the loop for
    // most of a second.
    QCoro::Task<const SessionReadModel*> current = currentModel(session, place);
    const SessionReadModel* model = co_await std::move(current);
    std::shared_ptr<const std::vector<OpenedGrantPtr>> entries;
    std::int64_t readAt = 0;
    {
        const ObservedStep step(m_stepObserver, LoopStep::restamp);
        readAt = m_db.changeCount();
        // Written meanwhile: the merge's next attempt comes back here.
        if (model == nullptr || model->changes() != readAt) co_return false;
        entries = std::make_shared<const std::vector<OpenedGrantPtr>>(model->grants());
    }
    // Freed on the pool, whichever way this ends: ten thousand entries let go of here cost
    // the loop milliseconds when they were the last holders.
    crypto::ScopeExit freeEntries([&entries] { static_cast<void>(freeOnPool(std::move(entries))); });
    QCoro::Task<std::vector<std::size_t>> scanning =
        run(session, place, [entries, how, cancel] { return ahead_stamps::aheadEntries(*entries, how, cancel.get()); });
    const std::vector<std::size_t> ahead = co_await std::move(scanning);
    if (cancel->load()) throw SessionClosed();
    if (writtenSince(readAt, place)) co_return false;
    if (ahead.empty()) {
        // Nothing typed under the wrong clock is left to stamp again.
        if (wrong) m_clock.wrongClockSettled(*wrong);
        co_return false;
    }
    {
        const ObservedStep step(m_stepObserver, LoopStep::restamp);
        how.fresh = m_clock.order();
    }
    // Handed over through a slot: the future keeps its result for as long as any copy of it
    // lives (the session's lease among them).
    auto slot = std::make_shared<ahead_stamps::Restamped>();
    QCoro::Task<void> sealing = run(session, place, [worker = m_crypto, entries, ahead, how, cancel, slot]() mutable {
        *slot = ahead_stamps::restampEntries(worker, *entries, ahead, how, cancel.get());
    });
    co_await std::move(sealing);
    if (cancel->load()) throw SessionClosed();
    crypto::ScopeExit freeRows([&slot] { static_cast<void>(freeOnPool(std::move(slot))); });
    if (slot->rows.empty()) co_return false;

    // One transaction, and only if nothing was written since the entries were taken: an
    // edit saved meanwhile is never overwritten by its version from before.
    QCoro::Task<std::optional<std::int64_t>> writing =
        commitUnlessWritten(session, readAt, place, [dao = &m_dao, slot] { dao->writeNodes(slot->rows); },
                            OstrelDatabase::Durability::full, LoopStep::restamp);
    const std::optional<std::int64_t> changesAfter = co_await std::move(writing);
    if (!changesAfter) co_return false;
    const ObservedStep step(m_stepObserver, LoopStep::restamp);
    if (cancel->load()) throw SessionClosed();
    if (wrong) m_clock.wrongClockSettled(*wrong);
    // The model was up to date when the entries were taken, and every row written has its
    // entry: it is up to date again unless something was written since the commit.
    const bool upToDate = m_db.changeCount() == *changesAfter;
    m_sessions.takeWritten(session, std::move(slot->entries), upToDate ? changesAfter : std::nullopt,
                           slot->heldSlots);
    co_return true;
}

// ---- The merge, attempt by attempt ----

QCoro::Task<VaultMerge::MergeResult> VaultMerge::mergeNodesAsync(const VaultSession& session,
                                                                 std::vector<NodeRecord> incoming,
                                                                 std::vector<GrantRecord> incomingGrants) {
    if (incoming.empty()) co_return MergeResult{};
    // Shared with each attempt's prepared merge, which the pool may still hold after this
    // returns; freed on the pool either way.
    auto rows = std::make_shared<const std::vector<NodeRecord>>(std::move(incoming));
    crypto::ScopeExit freeRows([&rows] { static_cast<void>(freeOnPool(std::move(rows))); });
    // The reading starts in a turn of its own, never in the caller's: what the caller did
    // in that turn (a sync message decoded and applied, the write of the merge before this
    // one) and the reading together could hold the loop past a frame.
    const std::shared_ptr<std::atomic<bool>> closed = m_sessions.cancelFlag(session);
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(pause);
    if (closed->load()) throw SessionClosed();
    for (int attempt = 0; attempt < kMergeAttemptsOffLoop; ++attempt) {
        QCoro::Task<std::optional<MergeResult>> merging =
            attemptMerge(session, rows, incomingGrants, Placement::offLoop, true);
        std::optional<MergeResult> result = co_await std::move(merging);
        if (result) co_return std::move(*result);
    }
    // Writers kept coming: merged in place, between two turns of the loop, so that nothing
    // is written in between; when this device's versions are stamped again first, merged
    // once more from the rows as they then stand.
    QCoro::Task<std::optional<MergeResult>> inPlace =
        attemptMerge(session, rows, incomingGrants, Placement::inPlace, true);
    std::optional<MergeResult> result = co_await std::move(inPlace);
    if (!result) {
        QCoro::Task<std::optional<MergeResult>> again =
            attemptMerge(session, rows, incomingGrants, Placement::inPlace, false);
        result = co_await std::move(again);
    }
    co_return std::move(result).value();
}

QCoro::Task<std::optional<VaultMerge::MergeResult>> VaultMerge::attemptMerge(
    const VaultSession& session, std::shared_ptr<const std::vector<NodeRecord>> rows,
    const std::vector<GrantRecord>& incomingGrants, Placement place, bool mayRestamp) {
    if (session.isDestroyed()) throw crypto::KeyDestroyedError();
    // The keys of the changed nodes come from the read model as it stands (and their rows by
    // primary key when it is behind): the merge reads only what changed. A model that holds
    // nothing yet is filled off the loop first, so that the grants are opened on the pool.
    const SessionReadModel* held = m_sessions.heldModel(session);
    if (place == Placement::offLoop && (held == nullptr || held->grants().empty())) {
        QCoro::Task<void> refresh = m_sessions.refreshModel(session);
        co_await std::move(refresh);
    }
    std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
    const std::int64_t readAt = m_db.changeCount();
    std::shared_ptr<PreparedMerge> prepared;
    {
        const ObservedStep step(m_stepObserver, LoopStep::prepare);
        prepared = std::make_shared<PreparedMerge>(prepareMerge(session, rows, incomingGrants));
    }
    // Handed over through a slot, not as the future's result: the future keeps its result
    // for as long as any copy of it lives (the session's lease among them), and the last
    // copy, dropped on the loop, would free a thousand merged payloads there.
    auto slot = std::make_shared<std::shared_ptr<ComputedMerge>>();
    QCoro::Task<void> computing = run(session, place, [worker = m_crypto, prepared, cancel, slot]() mutable {
        *slot = std::make_shared<ComputedMerge>(computeMerge(worker, *prepared, cancel.get()));
    });
    co_await std::move(computing);
    std::shared_ptr<ComputedMerge> computed = std::move(*slot);
    // Freed on the pool, whichever way this attempt ends.
    crypto::ScopeExit dispose([&prepared, &computed] {
        static_cast<void>(freeOnPool(std::move(prepared), std::move(computed)));
    });
    if (cancel->load()) throw SessionClosed();
    // Stamped again here first, then merged again from the rows as they now stand.
    if (mayRestamp && !writtenSince(readAt, place) && needsRestamp(*prepared, *computed)) {
        QCoro::Task<bool> restamping = restampAhead(session, prepared->limit, place);
        if (co_await std::move(restamping)) co_return std::nullopt;
    }
    // A row written while the pool worked (an edit saved meanwhile) would be replaced by a
    // version merged from the row before it, and the edit lost: merge again from the rows as
    // they now stand.
    if (writtenSince(readAt, place)) co_return std::nullopt;
    // The repair of folders that gained a parent reads every folder the session holds: from
    // the model brought up to date off the loop, not in place.
    const bool gained = std::any_of(computed->items.begin(), computed->items.end(),
                                    [](const ComputedMerge::Item& item) { return !item.gainedFolders.empty(); });
    if (gained) {
        QCoro::Task<const SessionReadModel*> current = currentModel(session, place);
        co_await std::move(current);
        if (writtenSince(readAt, place)) co_return std::nullopt;
    }
    QCoro::Task<std::optional<MergeResult>> applying = apply(session, *prepared, *computed, readAt, place);
    co_return co_await std::move(applying);
}

QCoro::Task<std::optional<VaultMerge::MergeResult>> VaultMerge::applyMerge(const VaultSession& session,
                                                                           PreparedMerge& prepared,
                                                                           ComputedMerge& computed,
                                                                           std::int64_t readAt) {
    return apply(session, prepared, computed, readAt, Placement::offLoop);
}

QCoro::Task<std::optional<VaultMerge::MergeResult>> VaultMerge::apply(const VaultSession& session,
                                                                      PreparedMerge& prepared,
                                                                      ComputedMerge& computed, std::int64_t readAt,
                                                                      Placement place) {
    const std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
    std::shared_ptr<MergeWrite> write;
    {
        const ObservedStep step(m_stepObserver, LoopStep::apply);
        write = std::make_shared<MergeWrite>(planWrite(session, prepared, computed));
    }
    crypto::ScopeExit dispose([&write] { static_cast<void>(freeOnPool(std::move(write))); });
    if (!write->writesRows()) co_return settleWrite(session, *write, std::nullopt);
    // Everything written here follows from the peer's versions and the rows already stored
    // (the repair and the adopted keys are worked out again the same way), so a power loss
    // that undoes it costs the next sync a refetch, never an edit: the commit does not wait
    // for the disk, which for a thousand rows held the loop past a frame.
    QCoro::Task<std::optional<std::int64_t>> writing = commitUnlessWritten(
        session, readAt, place, [dao = &m_dao, mediaKeys = m_mediaKeys, write] { writeRows(*dao, *mediaKeys, *write); },
        OstrelDatabase::Durability::refetchable, LoopStep::apply);
    const std::optional<std::int64_t> changesAfter = co_await std::move(writing);
    // A row was written after the merge read (an edit saved while it was computed): none of
    // it was written, and the merge starts again from the rows as they now stand.
    if (!changesAfter) co_return std::nullopt;
    const ObservedStep step(m_stepObserver, LoopStep::settle);
    if (cancel->load()) throw SessionClosed();
    co_return settleWrite(session, *write, changesAfter);
}

VaultMerge::MergeWrite VaultMerge::planWrite(const VaultSession& session, PreparedMerge& prepared,
                                             ComputedMerge& computed) {
    MergeWrite write;
    MergeResult& result = write.result;
    std::vector<NodeRecord>& queuedNodes = write.nodes;
    std::vector<GrantRecord>& queuedGrants = write.grants;
    std::vector<MediaKeyRewrapper::Rewrapped>& queuedMediaKeys = write.mediaKeys;
    // Merged payloads and their keys, for the repair of folders that gained children.
    VaultRepairs::MergedFolders mergedFolders;
    std::vector<std::optional<SecureBytes>> adoptedKeys(computed.items.size());
    crypto::ScopeExit destroyAdopted([&] {
        for (auto& key : adoptedKeys) {
            if (key) key->destroy();
        }
    });
    std::int64_t observed = 0;
    std::vector<std::string> gainedFolders;
    resolveUnopenedKeys(session, prepared, computed);
    // Read once, only when a peer's readable copy is to replace a version here.
    VaultRepairs::Keyring keyring(m_sessions, session);
    const auto opensThroughKeyring = [&](const std::string& id, const NodeRecord* local) {
        std::optional<SecureBytes> key = m_repairs.keyThroughKeyring(id, keyring, local);
        if (key) key->destroy();
        return key.has_value();
    };
    // The read model's entries for the rows written; complete when every row written whose
    // node the model holds has one.
    const SessionReadModel* model = m_sessions.heldModel(session);
    const auto takeEntry = [&](ComputedMerge::Item& item, const PreparedMerge::Item& input) {
        if (item.entry) {
            write.entries.push_back(std::move(item.entry));
            write.heldSlots.push_back(input.heldSlot);
        } else if (model != nullptr && model->find(item.id) != nullptr) {
            write.entriesComplete = false;
        }
    };

    for (std::size_t i = 0; i < computed.items.size(); ++i) {
        ComputedMerge::Item& item = computed.items[i];
        PreparedMerge::Item& input = prepared.items[i];
        switch (item.outcome) {
            case ComputedMerge::Outcome::skip:
            case ComputedMerge::Outcome::keyUnopened:
                continue;
            case ComputedMerge::Outcome::clockAhead:
                result.clockAhead.push_back(item.id);
                continue;
            case ComputedMerge::Outcome::unchanged:
                observed = std::max(observed, item.stamp);
                continue;
            case ComputedMerge::Outcome::writeAsIs:
                // In place of a version no key of the session opens, unless a profile's key
                // (through the master's keyring) opens it: that one stays.
                if (input.localRow() != nullptr && opensThroughKeyring(item.id, input.localRow())) continue;
                takeEntry(item, input);
                queuedNodes.push_back(std::move(*item.record));
                continue;
            case ComputedMerge::Outcome::merged:
                break;
            case ComputedMerge::Outcome::reKeyed: {
                std::optional<VaultRepairs::ReKey> found =
                    m_repairs.reKeyFromGrants(session, *input.incoming, prepared.incomingGrants);
                if (!found) continue;
                crypto::ScopeExit destroyFound([&] { found->key.destroy(); });
                const crypto::NodePayload incomingPayload = m_crypto.openNode(found->key, *input.incoming);
                item.stamp = maxOrderingTimestamp(incomingPayload);
                // A version stamped past the allowance would win every later merge of this
                // node; it stays out, and sync tells the person a device's clock is ahead.
                if (item.stamp > prepared.limit) {
                    result.clockAhead.push_back(item.id);
                    continue;
                }
                const SecureBytes* key = &input.key;
                if (found->adopt) {
                    // The attachments' file keys follow the node to the adopted key.
                    for (auto& rewrapped : m_mediaKeys->rewrap(item.id, input.key, found->key)) {
                        queuedMediaKeys.push_back(std::move(rewrapped));
                    }
                    adoptedKeys[i] = found->key.clone();
                    key = &*adoptedKeys[i];
                    queuedGrants.push_back(found->grant);
                }
                item.merged = mergedPayload(*item.localPayload, incomingPayload);
                item.record = m_crypto.sealNode(item.id, *key, *item.merged);
                item.gainedFolders = foldersGained(*item.localPayload, *item.merged);
                break;
            }
        }
        observed = std::max(observed, item.stamp);
        if (item.merged->type == NodeType::folder) {
            mergedFolders.emplace(item.id, std::make_pair(&*item.merged,
                                                          adoptedKeys[i] ? &*adoptedKeys[i] : &input.key));
        }
        takeEntry(item, input);
        queuedNodes.push_back(std::move(*item.record));
        gainedFolders.insert(gainedFolders.end(), item.gainedFolders.begin(), item.gainedFolders.end());
    }

    // Observed without a write of its own: the clock goes into the merge's transaction.
    if (observed > 0) m_clock.observePending(observed);
    write.repaired = m_repairs.repairDuplicateParents(session, gainedFolders, mergedFolders);
    model = m_sessions.heldModel(session);
    write.modelWasCurrent = model != nullptr && model->changes() == m_db.changeCount();
    return write;
}

void VaultMerge::writeRows(VaultDao& dao, MediaKeyRewrapper& mediaKeys, const MergeWrite& write) {
    dao.writeNodes(write.nodes);
    for (const GrantRecord& grant : write.grants) dao.writeGrant(grant);
    mediaKeys.store(write.mediaKeys);
    // A folder rewritten by the repair after the merge wrote it: the repair's last.
    dao.writeNodes(write.repaired);
}

VaultMerge::MergeResult VaultMerge::settleWrite(const VaultSession& session, MergeWrite& write,
                                                std::optional<std::int64_t> changesAfter) {
    if (write.writesRows()) {
        // The session's read model takes the rows written, so that neither the next merge
        // nor the reload after a sync opens them again. Still up to date when it was before,
        // nothing else it holds changed (a grant written, a folder repaired) and nothing was
        // written since the commit.
        const bool complete = write.entriesComplete && write.grants.empty() && write.repaired.empty();
        const bool current = complete && write.modelWasCurrent && changesAfter && m_db.changeCount() == *changesAfter;
        m_sessions.takeWritten(session, std::move(write.entries), current ? changesAfter : std::nullopt,
                               write.heldSlots);
    }
    MergeResult result = std::move(write.result);
    result.written = static_cast<int>(write.nodes.size());
    // The sealed rows written (a thousand records) are freed on the pool, not in this turn.
    static_cast<void>(freeOnPool(std::move(write.nodes)));
    return result;
}

void VaultMerge::resolveUnopenedKeys(const VaultSession& session, PreparedMerge& prepared, ComputedMerge& computed) {
    VaultRepairs::Keyring keyring(m_sessions, session);
    for (std::size_t i = 0; i < computed.items.size(); ++i) {
        if (computed.items[i].outcome != ComputedMerge::Outcome::keyUnopened) continue;
        PreparedMerge::Item& input = prepared.items[i];
        // As the key of a node without an opened grant is found: the grant alone (its key
        // box may open where the pair of boxes did not), else the master's keyring. Only a
        // damaged grant gets here, so the opening in place costs nothing in practice.
        std::optional<SecureBytes> key = m_sessions.sessionKeyOfGrant(*input.ownGrant, session);
        if (!key) {
            key = m_repairs.keyThroughKeyring(input.incoming->id, keyring, input.localRow());
        }
        if (!key) {
            computed.items[i].outcome = ComputedMerge::Outcome::skip;
            continue;
        }
        PreparedMerge one;
        one.limit = prepared.limit;
        one.incomingRows = prepared.incomingRows;
        PreparedMerge::Item& again = one.items.emplace_back();
        again.incoming = input.incoming;
        if (const NodeRecord* local = input.localRow()) again.local = *local;
        again.key = std::move(*key);
        ComputedMerge merged = computeMerge(m_crypto, one, nullptr);
        input.key = std::move(again.key);
        computed.items[i] = std::move(merged.items.front());
    }
}

}  // namespace ostrel
