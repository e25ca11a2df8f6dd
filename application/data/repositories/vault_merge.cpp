#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "application/data/repositories/vault_merge.h"

#include "application/data/merge/node_merge.h"
#include "application/data/repositories/ahead_stamps.h"
#include "application/data/repositories/grant_boxes.h"
#include "application/data/repositories/grant_stamps.h"
#include "application/data/repositories/off_thread.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/session_closed.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/tree_writer.h"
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

constexpr const char* kMasterRepairSetting = "grants.master_repair_v1";
constexpr const char* kAccountPrefix = "account.";
// Merges computed on the worker pool that a write overtook before the merge falls back to
// merging in place.
constexpr int kMergeAttemptsOffLoop = 3;

// A total order on two versions of one grant row that depends only on their contents, so
// that two devices settling the same pair pick the same row.
bool bytesAbove(const GrantRecord& a, const GrantRecord& b) {
    const Bytes emptyKey;
    const Bytes& keyA = a.sealedKey ? *a.sealedKey : emptyKey;
    const Bytes& keyB = b.sealedKey ? *b.sealedKey : emptyKey;
    if (keyA != keyB) return keyA > keyB;
    return a.sealedMeta > b.sealedMeta;
}

// The newer of two versions of a grant: the larger updated_at, then the contents.
bool newerGrant(const GrantRecord& a, const GrantRecord& b) {
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    return bytesAbove(a, b);
}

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

    std::optional<std::map<std::string, crypto::IdentityPayload>> keyring;
    crypto::ScopeExit destroyKeyring([&] {
        if (keyring) {
            for (auto& [id, payload] : *keyring) payload.destroy();
        }
    });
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
            if (!keyring) keyring = m_sessions.masterKeyring(session);
            std::optional<SecureBytes> key = keyThroughKeyring(record.id, *keyring, local);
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

std::optional<SecureBytes> VaultMerge::keyThroughKeyring(
    const std::string& nodeId, const std::map<std::string, crypto::IdentityPayload>& keyring,
    const NodeRecord* local) {
    if (keyring.empty()) return std::nullopt;
    for (const GrantRecord& grant : m_dao.readGrantsOn(nodeId)) {
        if (grant.kind != GrantKind::content) continue;
        const auto holder = keyring.find(grant.credentialId);
        if (holder == keyring.end()) continue;
        const std::optional<crypto::Identity> identity = m_reads.identityById(grant.credentialId);
        if (!identity) continue;
        crypto::AsymmetricKeyPair pair{holder->second.secretKey.clone(), identity->publicKey};
        crypto::ScopeExit destroyPair([&] { pair.destroy(); });
        std::optional<SecureBytes> key = m_crypto.openGrantWithKeyPair(pair, grant);
        if (!key) continue;
        if (local == nullptr || m_crypto.opensNode(*key, *local)) return key;
        key->destroy();
    }
    return std::nullopt;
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

bool VaultMerge::restampAhead(const VaultSession& session, std::int64_t limit) {
    m_clock.stepBackIfAhead();
    const std::optional<RepositoryClock::WrongClock> wrong = m_clock.wrongClock();
    ahead_stamps::Restamp how = restampFor(limit);
    std::vector<NodeRecord> restamped;
    std::optional<std::int64_t> fresh;
    for (const VaultDao::GrantWithNode& row : m_dao.readGrantsWithNodes(session.identityId())) {
        if (row.grant.kind != GrantKind::content || !row.node) continue;
        std::optional<SecureBytes> key = m_sessions.sessionKeyOfGrant(row.grant, session);
        if (!key) continue;
        crypto::ScopeExit destroyKey([&] { key->destroy(); });
        crypto::NodePayload payload;
        try {
            payload = m_crypto.openNode(*key, *row.node);
        } catch (const std::exception&) {
            continue;
        }
        if (!ahead_stamps::restamped(payload, how)) continue;
        if (!fresh) how.fresh = *(fresh = m_clock.order());
        ahead_stamps::restamp(payload, how);
        restamped.push_back(m_crypto.sealNode(row.node->id, *key, payload));
    }
    if (wrong) m_clock.wrongClockSettled(*wrong);
    if (restamped.empty()) return false;
    m_clock.commit([&] { m_dao.writeNodes(restamped); });
    return true;
}

QCoro::Task<bool> VaultMerge::restampAheadOffLoop(const VaultSession& session, std::int64_t limit) {
    const auto lease = [&](const QFuture<void>& job) { m_sessions.lease(session, job); };
    std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
    std::shared_ptr<const std::vector<OpenedGrantPtr>> entries;
    std::int64_t readAt = 0;
    {
        const ObservedStep step(m_stepObserver, LoopStep::restamp);
        m_clock.stepBackIfAhead();
    }
    const std::optional<RepositoryClock::WrongClock> wrong = m_clock.wrongClock();
    ahead_stamps::Restamp how = restampFor(limit);
    // The payloads and keys are the read model's, brought up to date off the loop: on a
    // vault of ten thousand items, reading and opening every row here held the loop for
    // most of a second.
    if (!modelCurrent(session)) {
        QCoro::Task<void> refresh = m_sessions.refreshModel(session);
        co_await std::move(refresh);
        if (cancel->load()) throw SessionClosed();
    }
    {
        const ObservedStep step(m_stepObserver, LoopStep::restamp);
        const SessionReadModel* model = m_sessions.heldModel(session);
        readAt = m_db.changeCount();
        // Written meanwhile: the merge's next attempt comes back here.
        if (model == nullptr || model->changes() != readAt) co_return false;
        entries = std::make_shared<const std::vector<OpenedGrantPtr>>(model->grants());
    }
    // Freed on the pool, whichever way this ends: ten thousand entries let go of here cost
    // the loop milliseconds when they were the last holders.
    crypto::ScopeExit freeEntries([&entries] { static_cast<void>(freeOnPool(std::move(entries))); });
    QCoro::Task<std::vector<std::size_t>> scanning = runOffThread(
        [entries, how, cancel] { return ahead_stamps::aheadEntries(*entries, how, cancel.get()); }, lease);
    const std::vector<std::size_t> ahead = co_await std::move(scanning);
    if (cancel->load()) throw SessionClosed();
    if (m_db.changeCount() != readAt) co_return false;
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
    QCoro::Task<void> sealing = runOffThread(
        [worker = m_crypto, entries, ahead, how, cancel, slot]() mutable {
            *slot = ahead_stamps::restampEntries(worker, *entries, ahead, how, cancel.get());
        },
        lease);
    co_await std::move(sealing);
    if (cancel->load()) throw SessionClosed();
    crypto::ScopeExit freeRows([&slot] { static_cast<void>(freeOnPool(std::move(slot))); });
    if (slot->rows.empty()) co_return false;

    // One transaction, on a worker that holds the connection, and only if nothing was
    // written since the entries were taken: an edit saved meanwhile is never overwritten by
    // its version from before.
    const RepositoryClock::PendingCommit pending = m_clock.beginCommit();
    std::optional<std::int64_t> changesAfter;
    if (m_db.connectionHoldable()) {
        QCoro::Task<std::optional<std::int64_t>> writing = runOffThread(
            [db = &m_db, dao = &m_dao, clock = &m_clock, slot, pending, readAt] {
                return db->transactionHoldingConnection(readAt, [&] {
                    clock->writeCommit(pending);
                    dao->writeNodes(slot->rows);
                });
            },
            lease);
        changesAfter = co_await std::move(writing);
        if (cancel->load()) throw SessionClosed();
        if (!changesAfter) co_return false;
        const ObservedStep step(m_stepObserver, LoopStep::restamp);
        m_clock.settleCommit(pending);
    } else {
        if (m_db.changeCount() != readAt) co_return false;
        const ObservedStep step(m_stepObserver, LoopStep::restamp);
        m_clock.commit([&] { m_dao.writeNodes(slot->rows); });
        changesAfter = m_db.changeCount();
    }
    if (cancel->load()) throw SessionClosed();
    const ObservedStep step(m_stepObserver, LoopStep::restamp);
    if (wrong) m_clock.wrongClockSettled(*wrong);
    // The model was up to date when the entries were taken, and every row written has its
    // entry: it is up to date again unless something was written since the commit.
    const bool current = m_db.changeCount() == *changesAfter;
    m_sessions.takeWritten(session, std::move(slot->entries), current ? changesAfter : std::nullopt, slot->heldSlots);
    co_return true;
}

VaultMerge::MergeResult VaultMerge::applyMerge(const VaultSession& session, PreparedMerge& prepared,
                                               ComputedMerge& computed) {
    MergeWrite write = planWrite(session, prepared, computed);
    if (!write.writesRows()) return settleWrite(session, write, std::nullopt);
    // Everything written here follows from the peer's versions and the rows already stored
    // (the repair and the adopted keys are worked out again the same way), so a power loss
    // that undoes it costs the next sync a refetch, never an edit: the commit does not wait
    // for the disk, which for a thousand rows held the loop past a frame.
    m_clock.commit([&] { writeRows(m_dao, *m_mediaKeys, write); }, OstrelDatabase::Durability::refetchable);
    return settleWrite(session, write, m_db.changeCount());
}

VaultMerge::MergeWrite VaultMerge::planWrite(const VaultSession& session, PreparedMerge& prepared,
                                             ComputedMerge& computed) {
    MergeWrite write;
    MergeResult& result = write.result;
    std::vector<NodeRecord>& queuedNodes = write.nodes;
    std::vector<GrantRecord>& queuedGrants = write.grants;
    std::vector<MediaKeyRewrapper::Rewrapped>& queuedMediaKeys = write.mediaKeys;
    // Merged payloads and their keys, for the repair of folders that gained children.
    std::unordered_map<std::string, std::pair<const crypto::NodePayload*, const SecureBytes*>> mergedFolders;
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
    std::optional<std::map<std::string, crypto::IdentityPayload>> keyring;
    crypto::ScopeExit destroyKeyring([&] {
        if (!keyring) return;
        for (auto& [id, payload] : *keyring) payload.destroy();
    });
    const auto opensThroughKeyring = [&](const std::string& id, const NodeRecord* local) {
        if (!keyring) keyring = m_sessions.masterKeyring(session);
        std::optional<SecureBytes> key = keyThroughKeyring(id, *keyring, local);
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
                std::optional<ReKey> found = reKeyFromGrants(session, *input.incoming, prepared.incomingGrants);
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
                // Both sides must settle on one key. The peer's key wins when its grant is
                // newer than ours for the same credential (it re-keyed after we last did);
                // otherwise our key stays and the peer adopts it when it merges our version.
                const std::optional<GrantRecord> localGrant =
                    m_dao.readGrant(found->grant.credentialId, input.incoming->id);
                const SecureBytes* key = &input.key;
                if (!localGrant || newerGrant(found->grant, *localGrant)) {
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
    write.repaired = repairDuplicateParents(session, gainedFolders, mergedFolders);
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
    std::optional<std::map<std::string, crypto::IdentityPayload>> keyring;
    crypto::ScopeExit destroyKeyring([&] {
        if (keyring) {
            for (auto& [id, payload] : *keyring) payload.destroy();
        }
    });
    for (std::size_t i = 0; i < computed.items.size(); ++i) {
        if (computed.items[i].outcome != ComputedMerge::Outcome::keyUnopened) continue;
        PreparedMerge::Item& input = prepared.items[i];
        // As the key of a node without an opened grant is found: the grant alone (its key
        // box may open where the pair of boxes did not), else the master's keyring. Only a
        // damaged grant gets here, so the opening in place costs nothing in practice.
        std::optional<SecureBytes> key = m_sessions.sessionKeyOfGrant(*input.ownGrant, session);
        if (!key) {
            if (!keyring) keyring = m_sessions.masterKeyring(session);
            key = keyThroughKeyring(input.incoming->id, *keyring, input.localRow());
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

VaultMerge::MergeResult VaultMerge::mergeNodes(const VaultSession& session,
                                               const std::vector<NodeRecord>& incoming,
                                               const std::vector<GrantRecord>& incomingGrants) {
    if (incoming.empty()) return {};
    // The merge is done before this returns: the caller's rows are read where they are.
    PreparedMerge prepared = prepareMerge(
        session, std::shared_ptr<const std::vector<NodeRecord>>(std::shared_ptr<void>(), &incoming), incomingGrants);
    crypto::VaultCrypto worker = m_crypto;
    ComputedMerge computed = computeMerge(worker, prepared, nullptr);
    if (needsRestamp(prepared, computed) && restampAhead(session, prepared.limit)) {
        prepared = prepareMerge(session,
                                std::shared_ptr<const std::vector<NodeRecord>>(std::shared_ptr<void>(), &incoming),
                                incomingGrants);
        computed = computeMerge(worker, prepared, nullptr);
    }
    return applyMerge(session, prepared, computed);
}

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
        if (session.isDestroyed()) throw crypto::KeyDestroyedError();
        // The keys of the changed nodes come from the read model as it stands (and their
        // rows by primary key when it is behind): the merge reads only what changed. A
        // model that holds nothing yet is filled off the loop first, so that the grants are
        // opened on the pool.
        const SessionReadModel* held = m_sessions.heldModel(session);
        if (held == nullptr || held->grants().empty()) {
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
        crypto::VaultCrypto worker = m_crypto;
        // Handed over through a slot, not as the future's result: the future keeps its result
        // for as long as any copy of it lives (the session's lease among them), and the last
        // copy, dropped on the loop, would free a thousand merged payloads there.
        auto slot = std::make_shared<std::shared_ptr<ComputedMerge>>();
        QCoro::Task<void> computing = runOffThread(
            [worker, prepared, cancel, slot]() mutable {
                *slot = std::make_shared<ComputedMerge>(computeMerge(worker, *prepared, cancel.get()));
            },
            [&](const QFuture<void>& started) { m_sessions.lease(session, started); });
        co_await std::move(computing);
        std::shared_ptr<ComputedMerge> computed = std::move(*slot);
        // Freed on the pool, whichever way this attempt ends.
        crypto::ScopeExit dispose([&prepared, &computed] {
            static_cast<void>(freeOnPool(std::move(prepared), std::move(computed)));
        });
        if (cancel->load()) throw SessionClosed();
        // Stamped again here first, then merged again from the rows as they now stand.
        if (m_db.changeCount() == readAt && needsRestamp(*prepared, *computed)) {
            QCoro::Task<bool> restamping = restampAheadOffLoop(session, prepared->limit);
            if (co_await std::move(restamping)) continue;
        }
        // A row written while the pool worked (an edit saved meanwhile) would be replaced
        // by a version merged from the row before it, and the edit lost: merge again from
        // the rows as they now stand.
        if (m_db.changeCount() != readAt) continue;
        // The repair of folders that gained a parent reads every folder the session holds:
        // from the model brought up to date off the loop, not in place.
        const bool gained = std::any_of(computed->items.begin(), computed->items.end(),
                                         [](const ComputedMerge::Item& item) { return !item.gainedFolders.empty(); });
        if (gained && !modelCurrent(session)) {
            QCoro::Task<void> refresh = m_sessions.refreshModel(session);
            co_await std::move(refresh);
            if (cancel->load()) throw SessionClosed();
            if (m_db.changeCount() != readAt) continue;
        }
        if (!m_db.connectionHoldable()) {
            const ObservedStep step(m_stepObserver, LoopStep::apply);
            MergeResult result = applyMerge(session, *prepared, *computed);
            co_return result;
        }
        std::shared_ptr<MergeWrite> write;
        {
            const ObservedStep step(m_stepObserver, LoopStep::apply);
            write = std::make_shared<MergeWrite>(planWrite(session, *prepared, *computed));
        }
        std::optional<MergeResult> written;
        if (!write->writesRows()) {
            written = settleWrite(session, *write, std::nullopt);
        } else {
            QCoro::Task<std::optional<MergeResult>> writing = writeOffLoop(session, write, readAt);
            written = co_await std::move(writing);
        }
        static_cast<void>(freeOnPool(std::move(write)));
        if (written) co_return std::move(*written);
    }
    // Writers kept coming: merged in place, between two turns of the loop, so that nothing
    // is written in between.
    MergeResult result = mergeNodes(session, *rows, incomingGrants);
    co_return result;
}

QCoro::Task<std::optional<VaultMerge::MergeResult>> VaultMerge::writeOffLoop(const VaultSession& session,
                                                                             std::shared_ptr<MergeWrite> write,
                                                                             std::int64_t readAt) {
    // The COMMIT of a thousand rows writes about as many log pages, one system call each,
    // and with the statements held the loop past a frame: the transaction runs on a worker
    // that holds the connection, and the loop waits only if it touches the database
    // meanwhile. What the rows carry was sealed on the pool and planned on the loop.
    const RepositoryClock::PendingCommit pending = m_clock.beginCommit();
    const std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
    QCoro::Task<std::optional<std::int64_t>> writing = runOffThread(
        [db = &m_db, dao = &m_dao, clock = &m_clock, mediaKeys = m_mediaKeys, write, pending, readAt] {
            return db->transactionHoldingConnection(
                readAt,
                [&] {
                    clock->writeCommit(pending);
                    writeRows(*dao, *mediaKeys, *write);
                },
                OstrelDatabase::Durability::refetchable);
        },
        // Closing the session waits for the write, so the database outlives it.
        [&](const QFuture<void>& job) { m_sessions.lease(session, job); });
    const std::optional<std::int64_t> changesAfter = co_await std::move(writing);
    // Closed meanwhile, perhaps with the repository: nothing of it is touched from here.
    if (cancel->load()) throw SessionClosed();
    // A row was written after the merge read (an edit saved while it was computed): none of
    // it was written, and the merge starts again from the rows as they now stand.
    if (!changesAfter) co_return std::nullopt;
    const ObservedStep step(m_stepObserver, LoopStep::settle);
    m_clock.settleCommit(pending);
    co_return settleWrite(session, *write, changesAfter);
}

std::optional<VaultMerge::ReKey> VaultMerge::reKeyFromGrants(const VaultSession& session,
                                                             const NodeRecord& incoming,
                                                             const std::vector<GrantRecord>& incomingGrants) {
    std::map<std::string, crypto::IdentityPayload> keyring = m_sessions.masterKeyring(session);
    crypto::ScopeExit destroyKeyring([&] {
        for (auto& [id, payload] : keyring) payload.destroy();
    });
    for (const GrantRecord& grant : incomingGrants) {
        if (grant.nodeId != incoming.id || grant.kind != GrantKind::content) continue;
        std::optional<SecureBytes> key;
        try {
            if (grant.credentialId == session.identityId()) {
                key = session.openGrant(grant);
            } else if (const auto holder = keyring.find(grant.credentialId); holder != keyring.end()) {
                if (const auto identity = m_reads.identityById(grant.credentialId)) {
                    crypto::AsymmetricKeyPair pair{holder->second.secretKey.clone(), identity->publicKey};
                    crypto::ScopeExit destroyPair([&] { pair.destroy(); });
                    key = m_crypto.openGrantWithKeyPair(pair, grant);
                }
            }
        } catch (const std::exception&) {
            key.reset();
        }
        if (!key) continue;
        if (m_crypto.opensNode(*key, incoming)) return ReKey{grant, std::move(*key)};
        key->destroy();
    }
    return std::nullopt;
}

// ---- Grants ----

bool VaultMerge::grantOpensNode(const VaultSession& session, const GrantRecord& grant) {
    if (grant.kind != GrantKind::content || !grant.sealedKey) return false;
    const auto row = m_dao.readNode(grant.nodeId);
    if (!row) return false;
    std::optional<SecureBytes> key;
    try {
        key = session.openGrant(grant);
    } catch (const std::exception&) {
        return false;
    }
    if (!key) return false;
    crypto::ScopeExit destroyKey([&] { key->destroy(); });
    return m_crypto.opensNode(*key, *row);
}

int VaultMerge::resolveGrantConflicts(const VaultSession& session, const std::vector<GrantRecord>& incomingGrants) {
    if (incomingGrants.empty()) return 0;
    std::vector<GrantRecord> queued;
    for (const GrantRecord& incoming : incomingGrants) {
        std::optional<GrantRecord> local;
        for (GrantRecord& grant : m_dao.readGrantsOn(incoming.nodeId)) {
            if (grant.credentialId == incoming.credentialId) local = std::move(grant);
        }
        if (incoming.credentialId == session.identityId() && incoming.kind == GrantKind::content) {
            const bool localOpens = local && grantOpensNode(session, *local);
            const bool incomingOpens = grantOpensNode(session, incoming);
            // Ties are broken by the rows' contents, never by which side is local, so both
            // devices settle on the same row.
            const GrantRecord* winner = &incoming;
            if (local) {
                if (localOpens != incomingOpens) {
                    winner = localOpens ? &*local : &incoming;
                } else if (newerGrant(*local, incoming)) {
                    winner = &*local;
                }
            }
            GrantRecord written = *winner;
            written.updatedAt = 1 + std::max(incoming.updatedAt, local ? local->updatedAt : incoming.updatedAt);
            queued.push_back(std::move(written));
        } else if (!local || newerGrant(incoming, *local)) {
            queued.push_back(incoming);
        }
    }
    if (queued.empty()) return 0;
    m_clock.commit([&] {
        for (const GrantRecord& grant : queued) m_dao.writeGrant(grant);
    });
    return static_cast<int>(queued.size());
}

// ---- Folders under several parents ----

std::vector<NodeRecord> VaultMerge::repairDuplicateParents(
    const VaultSession& session, const std::vector<std::string>& gainedFolders,
    const std::unordered_map<std::string, std::pair<const crypto::NodePayload*, const SecureBytes*>>& merged) {
    if (gainedFolders.empty()) return {};
    const std::unordered_set<std::string> candidates(gainedFolders.begin(), gainedFolders.end());
    // Every folder the session reads, as the merge leaves it.
    const SessionReadModel& model = m_reads.readModel(session);
    const auto payloadOf = [&](const std::string& id) -> const crypto::NodePayload* {
        if (const auto it = merged.find(id); it != merged.end()) return it->second.first;
        return model.payload(id);
    };
    const auto keyOf = [&](const std::string& id) -> const SecureBytes* {
        if (const auto it = merged.find(id); it != merged.end()) return it->second.second;
        const OpenedGrant* held = model.find(id);
        return held != nullptr && held->readable() ? &*held->key : nullptr;
    };
    std::vector<std::string> holders;
    for (const OpenedGrantPtr& entry : model.grants()) {
        if (entry->readable()) holders.push_back(entry->grant.nodeId);
    }
    for (const auto& [id, value] : merged) {
        if (model.payload(id) == nullptr) holders.push_back(id);
    }

    std::vector<std::string> childOrder;
    std::unordered_map<std::string, std::vector<std::string>> parentsOf;
    for (const std::string& id : holders) {
        for (const ChildRef& ref : payloadOf(id)->children) {
            if (!candidates.contains(ref.id)) continue;
            auto& parents = parentsOf[ref.id];
            if (parents.empty()) childOrder.push_back(ref.id);
            if (std::find(parents.begin(), parents.end(), id) == parents.end()) parents.push_back(id);
        }
    }

    const auto firstRef = [&](const std::string& parentId, const std::string& childId) -> const ChildRef& {
        const auto& children = payloadOf(parentId)->children;
        return *std::find_if(children.begin(), children.end(), [&](const ChildRef& r) { return r.id == childId; });
    };
    std::vector<std::string> losers;
    std::unordered_map<std::string, std::vector<std::string>> drops;
    for (const std::string& childId : childOrder) {
        const std::vector<std::string>& parents = parentsOf.at(childId);
        if (parents.size() < 2 || firstRef(parents.front(), childId).type != NodeType::folder) continue;
        std::string winner = parents.front();
        for (const std::string& parent : parents) {
            const std::int64_t stamp = firstRef(parent, childId).updatedAt;
            const std::int64_t best = firstRef(winner, childId).updatedAt;
            if (stamp > best || (stamp == best && parent > winner)) winner = parent;
        }
        for (const std::string& parent : parents) {
            if (parent == winner) continue;
            if (!drops.contains(parent)) losers.push_back(parent);
            drops[parent].push_back(childId);
        }
    }

    std::vector<NodeRecord> records;
    for (const std::string& parentId : losers) {
        const std::int64_t stamp = m_clock.order();
        const crypto::NodePayload& payload = *payloadOf(parentId);
        const std::vector<std::string>& dropped = drops.at(parentId);
        std::vector<ChildRef> children;
        for (const ChildRef& ref : payload.children) {
            if (std::find(dropped.begin(), dropped.end(), ref.id) == dropped.end()) children.push_back(ref);
        }
        std::map<std::string, std::int64_t> tombstones = payload.childTombstones;
        for (const std::string& childId : dropped) tombstones[childId] = stamp;
        records.push_back(m_crypto.sealNode(
            parentId, *keyOf(parentId),
            payload.copyWith({.childTombstones = std::move(tombstones), .children = std::move(children),
                              .updatedAt = stamp})));
    }
    return records;
}

// ---- Repairs after loading the tree ----

int VaultMerge::repairMasterGrantsFromProfile(const VaultSession& session) {
    // Only an ordinary profile credential: a decoy's items must stay invisible to the
    // master, and a delete-all credential never opens a session of its own.
    const crypto::IdentityPayload& payload = session.payload();
    if (payload.isMaster || payload.role != crypto::IdentityRole::unlock) return 0;
    if (m_dao.readSetting(kMasterRepairSetting) == "1") return 0;

    int count = 0;
    std::vector<GrantRecord> queued;
    for (const GrantRecord& grant : m_dao.readGrantsFor(session.identityId())) {
        if (grant.kind != GrantKind::content) continue;
        const auto row = m_dao.readNode(grant.nodeId);
        if (!row) continue;
        std::optional<SecureBytes> key;
        try {
            key = session.openGrant(grant);
            if (!key) continue;
            crypto::ScopeExit destroyKey([&] { key->destroy(); });
            if (!m_crypto.opensNode(*key, *row)) continue;
            const crypto::GrantMeta meta = session.openGrantMeta(grant);
            // Grant times are wall milliseconds, strictly above every grant replaced.
            const std::int64_t stamp = grant_stamps::above(m_clock.wallNow(), m_dao.readGrantsOn(grant.nodeId));
            for (GrantRecord& made : m_writes.contentGrantsFor(stamp, meta, grant.nodeId, *key, session)) {
                queued.push_back(std::move(made));
            }
            ++count;
        } catch (const std::exception&) {
            continue;
        }
    }
    if (!queued.empty()) {
        m_clock.commit([&] {
            for (const GrantRecord& grant : queued) m_dao.writeGrant(grant);
        });
    }
    m_dao.writeSetting(kMasterRepairSetting, "1");
    return count;
}

int VaultMerge::purgeLocallyUnopenable(const VaultSession& session) {
    if (!session.payload().isMaster) return 0;
    // The read model already tells which rows the session's own keys open; only the rest
    // (on a sound vault, none) are tried with the keys the master keyring reaches. So the
    // repair that runs after every first load costs one pass over the model.
    std::vector<std::string> unreadIds;
    std::size_t granted = 0;
    for (const OpenedGrantPtr& entry : m_reads.readModel(session).grants()) {
        if (!entry->isContent() || !entry->row) continue;
        if (entry->grant.nodeId.starts_with(kAccountPrefix)) continue;
        ++granted;
        if (!entry->readable()) unreadIds.push_back(entry->grant.nodeId);
    }
    // When most of what the master holds does not open, the fault is this device's (a
    // damaged identity or key), not the rows': no peer's copy would open either.
    if (unreadIds.empty() || unreadIds.size() * 2 > granted) return 0;
    // The model keeps no row's bytes: the few rows in question are read again.
    std::vector<std::pair<std::string, NodeRecord>> unread;
    for (NodeRecord& row : m_dao.readNodes(unreadIds)) {
        std::string id = row.id;
        unread.emplace_back(std::move(id), std::move(row));
    }
    std::map<std::string, crypto::IdentityPayload> keyring = m_sessions.masterKeyring(session);
    crypto::ScopeExit destroyKeyring([&] {
        for (auto& [id, payload] : keyring) payload.destroy();
    });
    int setAside = 0;
    for (auto& [id, row] : unread) {
        if (std::optional<SecureBytes> key = keyThroughKeyring(id, keyring, &row)) {
            key->destroy();
            continue;
        }
        ++setAside;
    }
    // Nothing is deleted: a row no key here opens (a peer re-keyed the node, and this
    // device holds the new grant beside the old version) stays as it is until the next
    // sync brings the peer's version, which the merge then stores in its place. A device
    // alone keeps every row.
    return setAside;
}

}  // namespace ostrel
