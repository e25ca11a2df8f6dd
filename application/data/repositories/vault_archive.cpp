// Archive and deletion: the soft step (a node's own archive mark), the archive list,
// restoring, permanent deletion of what nothing else keeps, and the scoped deletion of the
// multi-delete sheet. Subtrees follow the session's own grant metas, which moves change;
// the stored children lists only tell which other folders still link an item.
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "application/data/history/item_history.h"
#include "application/data/repositories/off_thread.h"
#include "application/data/repositories/owned_rows.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/session_closed.h"
#include "application/data/repositories/stored_tree_walk.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/vault_archive.h"
#include "application/data/repositories/vault_profiles.h"
#include "application/data/repositories/vault_registries.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeType;
using crypto::VaultSession;
using domain::HistoryAction;

namespace {

constexpr const char* kLocationSeparator = " / ";
// Deletions worked out on the worker pool that a write overtook before the deletion is
// done in place.
constexpr int kDeleteAttemptsOffLoop = 3;

// What the archive list is worked out from on the pool.
struct ListingJob {
    std::vector<OpenedGrantPtr> entries;
    std::vector<const OpenedGrant*> roots;
};

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

}  // namespace

// ---- Archiving ----

OpenNode VaultArchive::archiveRootNode(const std::optional<domain::HistoryStamp>& by, const OpenNode& node) {
    const std::int64_t stamp = m_clock.order();
    const std::int64_t wall = m_clock.wallNow();
    crypto::NodePayload::Changes changes;
    changes.archivedAt = wall;
    changes.updatedAt = stamp;
    if (by) changes.history = item_history::push(node.payload->history, by->entry(HistoryAction::archived, wall));
    crypto::NodePayload payload = node.payload->copyWith(changes);
    const crypto::NodeRecord record = m_crypto.sealNode(node.id, node.key, payload);
    m_clock.commit([&] { m_dao.writeNode(record); });
    return OpenNode{node.id, std::move(payload), node.key.clone()};
}

void VaultArchive::archiveSingle(const std::string& nodeId, const VaultSession& session) {
    if (!session.payload().isMaster) return;
    std::optional<OpenNode> node = m_reads.openOwnNode(nodeId, session);
    if (!node) return;
    crypto::ScopeExit destroyKey([&] { node->key.destroy(); });
    archiveRootNode(std::nullopt, *node).key.destroy();
}

std::vector<VaultArchive::ArchivedEntry> VaultArchive::listArchived(const VaultSession& session) {
    const SessionReadModel& model = m_reads.readModel(session);
    return archivedEntries(model.grants(), m_reads.readableRoots(model));
}

std::string VaultArchive::placeOf(const std::vector<OpenedGrantPtr>& entries, const OpenedGrant& node) {
    // Up through the folders the session's own view puts it in, archived ones included: an
    // item archived with its folder still belongs there. A damaged chain that comes back
    // on itself ends where it repeats.
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> seen{node.grant.nodeId};
    std::string_view parentId = node.meta.parentId;
    while (!parentId.empty() && seen.insert(parentId).second) {
        const OpenedGrant* parent = SessionReadModel::findIn(entries, parentId);
        if (parent == nullptr) break;
        names.push_back(parent->readable() ? std::string_view(parent->payload->name) : std::string_view(parent->meta.name));
        parentId = parent->meta.parentId;
    }
    std::string out;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!out.empty()) out += kLocationSeparator;
        out += *name;
    }
    return out;
}

std::vector<VaultArchive::ArchivedEntry> VaultArchive::archivedEntries(const std::vector<OpenedGrantPtr>& entries,
                                                                       const std::vector<const OpenedGrant*>& roots) {
    std::vector<ArchivedEntry> listing;
    std::unordered_set<std::string_view> listed;
    std::unordered_set<std::string_view> walked;
    std::vector<std::string> path;
    // A folder marked archived in its parent is listed, not entered.
    const std::function<void(const OpenedGrant&)> walk = [&](const OpenedGrant& node) {
        if (!walked.insert(node.grant.nodeId).second) return;
        for (const ChildRef& ref : node.payload->children) {
            if (ref.archivedAt) {
                listing.push_back({ref.id, ref.name, ref.type, joined(path, kLocationSeparator)});
                listed.insert(ref.id);
            } else if (ref.type == NodeType::folder) {
                const OpenedGrant* child = SessionReadModel::findIn(entries, ref.id);
                if (child == nullptr || !child->readable()) continue;
                path.push_back(ref.name);
                walk(*child);
                path.pop_back();
            }
        }
    };
    for (const OpenedGrant* root : roots) {
        path = {root->payload->name};
        walk(*root);
    }

    // Nodes archived by their own mark, at any depth: placed by the folders above them.
    for (const OpenedGrantPtr& entry : entries) {
        if (!entry->readable() || listed.contains(entry->grant.nodeId)) continue;
        const crypto::NodePayload& payload = *entry->payload;
        if (payload.registry || !payload.archivedAt) continue;
        listing.push_back({entry->grant.nodeId, payload.name, payload.type, placeOf(entries, *entry)});
        listed.insert(entry->grant.nodeId);
    }
    return listing;
}

QCoro::Task<std::vector<VaultArchive::ArchivedEntry>> VaultArchive::listArchivedAsync(const VaultSession& session) {
    if (session.isDestroyed()) throw crypto::KeyDestroyedError();
    QCoro::Task<const SessionReadModel*> current = currentModel(session);
    const SessionReadModel* model = co_await std::move(current);
    // Written again while it was brought up to date: listed in place, from the rows as
    // they now stand.
    if (model == nullptr) co_return listArchived(session);
    std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
    // Pointers to the entries: the model may take in a refresh meanwhile, and the pool
    // reads the entries it had.
    auto job = std::make_shared<ListingJob>(ListingJob{model->grants(), m_reads.readableRoots(*model)});
    QCoro::Task<std::vector<ArchivedEntry>> listing =
        runOffThread([job] { return archivedEntries(job->entries, job->roots); },
                     [&](const QFuture<void>& started) { m_sessions.lease(session, started); });
    std::vector<ArchivedEntry> entries = co_await std::move(listing);
    QFuture<void> freeing = freeOnPool(std::move(job));
    if (cancel->load()) throw SessionClosed();
    m_sessions.lease(session, freeing);
    co_return entries;
}

// ---- Restoring ----

void VaultArchive::restoreArchived(const VaultSession& session, const std::string& nodeId,
                                      const std::optional<domain::HistoryStamp>& by) {
    if (auto found = m_reads.locate(nodeId, session)) {
        OpenNode& folder = found->first;
        crypto::ScopeExit destroyFolderKey([&] { folder.key.destroy(); });
        const std::int64_t stamp = m_clock.order();
        const std::int64_t wall = m_clock.wallNow();
        std::vector<ChildRef> children = folder.payload->children;
        for (ChildRef& ref : children) {
            if (ref.id != nodeId) continue;
            ref.archivedAt.reset();
            ref.updatedAt = stamp;
        }
        const crypto::NodeRecord folderRecord =
            m_crypto.sealNode(folder.id, folder.key, folder.payload->copyWith({.children = children, .updatedAt = stamp}));

        std::optional<crypto::NodeRecord> itemRecord;
        if (std::optional<OpenNode> item = m_reads.openChild(found->second, session)) {
            crypto::ScopeExit destroyItemKey([&] { item->key.destroy(); });
            crypto::NodePayload::Changes changes;
            if (item->payload->archivedAt) {
                // The restore must win over the archived version on every peer, so the
                // node's own stamp moves on with it.
                changes.clearArchivedAt = true;
                changes.updatedAt = stamp;
            }
            if (by) changes.history = item_history::push(item->payload->history, by->entry(HistoryAction::restored, wall));
            if (changes.clearArchivedAt || changes.history) {
                itemRecord = m_crypto.sealNode(item->id, item->key, item->payload->copyWith(changes));
            }
        }
        m_clock.commit([&] {
            m_dao.writeNode(folderRecord);
            if (itemRecord) m_dao.writeNode(*itemRecord);
        });
        return;
    }

    std::optional<OpenNode> node = m_reads.openRootNode(nodeId, session);
    if (!node) return;
    crypto::ScopeExit destroyKey([&] { node->key.destroy(); });
    if (!node->payload->archivedAt) return;
    const crypto::NodeRecord record = m_crypto.sealNode(
        node->id, node->key, node->payload->copyWith({.clearArchivedAt = true, .updatedAt = m_clock.order()}));
    m_clock.commit([&] { m_dao.writeNode(record); });
}

// ---- Deleting for good ----

void VaultArchive::permanentlyDeleteArchived(const VaultSession& session, const std::string& nodeId) {
    if (auto found = m_reads.locate(nodeId, session)) {
        crypto::ScopeExit destroyFolderKey([&] { found->first.key.destroy(); });
        deleteChild(found->second, found->first, session);
        return;
    }
    std::optional<OpenNode> node = m_reads.openRootNode(nodeId, session);
    if (!node) return;
    node->key.destroy();
    // An archived top-level folder takes its subtree with it (under the same survival
    // rule as a child), so no descendant is left behind without a parent.
    if (node->payload->archivedAt) deleteSubtree(session, nodeId, std::nullopt, "");
}

namespace {

// What the worker pool gets to work out a permanent deletion: the read model's entries as
// they stood (shared, never changed once made) and the folder with its own copy of the key.
struct DeletionJob {
    std::vector<OpenedGrantPtr> entries;
    std::vector<const OpenedGrant*> roots;
    std::string rootId;
    // The folder the root is taken out of, with the stamp of its removal; none for a
    // top-level node.
    std::optional<OpenNode> folder;
    std::int64_t stamp = 0;
};

struct DeletionPlan {
    std::vector<std::string> doomed;
    std::optional<crypto::NodeRecord> folderRecord;
};

}  // namespace

QCoro::Task<const SessionReadModel*> VaultArchive::currentModel(const VaultSession& session) {
    const SessionReadModel* model = m_sessions.heldModel(session);
    if (model != nullptr && model->changes() == m_db.changeCount()) co_return model;
    QCoro::Task<void> refresh = m_sessions.refreshModel(session);
    co_await std::move(refresh);
    model = m_sessions.heldModel(session);
    co_return model != nullptr && model->changes() == m_db.changeCount() ? model : nullptr;
}

QCoro::Task<void> VaultArchive::permanentlyDeleteArchivedAsync(const VaultSession& session, std::string nodeId) {
    // Never in the caller's turn: the confirmation that started it and the reading together
    // could hold the loop past a frame.
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(pause);
    for (int attempt = 0; attempt < kDeleteAttemptsOffLoop; ++attempt) {
        if (session.isDestroyed()) throw crypto::KeyDestroyedError();
        // The walks read the model's entries: one behind the database is brought up to date
        // off the loop first, never here.
        QCoro::Task<const SessionReadModel*> current = currentModel(session);
        const SessionReadModel* model = co_await std::move(current);
        if (model == nullptr) continue;
        std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
        const std::int64_t readAt = m_db.changeCount();

        auto job = std::make_shared<DeletionJob>();
        if (auto found = m_reads.locate(nodeId, session)) {
            job->rootId = found->second.id;
            job->folder = std::move(found->first);
            job->stamp = m_clock.order();
        } else {
            std::optional<OpenNode> node = m_reads.openRootNode(nodeId, session);
            if (!node) co_return;
            node->key.destroy();
            if (!node->payload->archivedAt) co_return;
            job->rootId = nodeId;
        }
        // The entries are copied as pointers: the model may take in a refresh meanwhile, and
        // the pool reads the entries it had.
        job->entries = model->grants();
        job->roots = m_reads.readableRoots(*model);

        crypto::VaultCrypto worker = m_crypto;
        QCoro::Task<std::shared_ptr<DeletionPlan>> planning = runOffThread(
            [worker, job]() mutable {
            auto plan = std::make_shared<DeletionPlan>();
            const std::vector<const OpenedGrant*> reached = storedTreeWalk(job->entries, job->roots);
            const std::string fromFolderId = job->folder ? job->folder->id : std::string();
            plan->doomed = doomedIds(job->entries, reached, job->rootId, fromFolderId);
            if (job->folder) {
                plan->folderRecord = folderWithout(worker, *job->folder, job->rootId, job->stamp);
                job->folder->key.destroy();
            }
            return plan;
            },
            [&](const QFuture<void>& started) { m_sessions.lease(session, started); });
        std::shared_ptr<DeletionPlan> plan = co_await std::move(planning);
        // Ten thousand entries let go of on the pool, where the last holder of one replaced
        // meanwhile frees its payload and zero-fills its key; the close waits for it.
        crypto::ScopeExit dispose([&] {
            QFuture<void> freeing = freeOnPool(std::move(job));
            // Once closed, the model's keys are destroyed already.
            if (!cancel->load()) m_sessions.lease(session, freeing);
        });
        if (cancel->load()) throw SessionClosed();
        // A row written while the pool worked (an item linked into the subtree, an edit of
        // the folder) would be lost or deleted under a plan made from the rows before it:
        // work it out again from the rows as they now stand.
        if (m_db.changeCount() != readAt) continue;
        writeDeletion(session, plan->doomed, plan->folderRecord);
        co_return;
    }
    // Writers kept coming: deleted in place, between two turns of the loop, so that nothing
    // is written in between.
    permanentlyDeleteArchived(session, nodeId);
}

crypto::NodeRecord VaultArchive::folderWithout(crypto::VaultCrypto& crypto, const OpenNode& folder,
                                               const std::string& childId, std::int64_t stamp) {
    std::vector<ChildRef> children;
    for (const ChildRef& ref : folder.payload->children) {
        if (ref.id != childId) children.push_back(ref);
    }
    std::map<std::string, std::int64_t> tombstones = folder.payload->childTombstones;
    tombstones[childId] = stamp;
    return crypto.sealNode(
        folder.id, folder.key,
        folder.payload->copyWith(
            {.childTombstones = std::move(tombstones), .children = std::move(children), .updatedAt = stamp}));
}

void VaultArchive::deleteChild(const ChildRef& child, const OpenNode& folder, const VaultSession& session) {
    const crypto::NodeRecord folderRecord = folderWithout(m_crypto, folder, child.id, m_clock.order());
    deleteSubtree(session, child.id, folderRecord, folder.id);
}

void VaultArchive::deleteSubtree(const VaultSession& session, const std::string& rootId,
                                    const std::optional<crypto::NodeRecord>& folderRecord,
                                    const std::string& fromFolderId) {
    const SessionReadModel& model = m_reads.readModel(session);
    const std::vector<const OpenedGrant*> reached = m_reads.reachedNodes(session);
    writeDeletion(session, doomedIds(model.grants(), reached, rootId, fromFolderId), folderRecord);
}

std::vector<std::string> VaultArchive::doomedIds(const std::vector<OpenedGrantPtr>& entries,
                                                 const std::vector<const OpenedGrant*>& reached,
                                                 const std::string& rootId, const std::string& fromFolderId) {
    // The subtree as the session sees it: a node moved out of it stays, one moved in goes.
    const std::vector<std::string> subtree = subtreeOf(entries, rootId);
    const std::unordered_set<std::string_view> inSubtree(subtree.begin(), subtree.end());

    // Folders that still list a node elsewhere keep it (a secret linked in two folders).
    // Only the subtree's own nodes are asked about: the rest of the vault costs a lookup.
    std::unordered_map<std::string_view, std::vector<std::string_view>> listedBy;
    for (const OpenedGrant* node : reached) {
        for (const ChildRef& ref : node->payload->children) {
            if (inSubtree.contains(ref.id)) listedBy[ref.id].push_back(node->grant.nodeId);
        }
    }
    const auto survives = [&](const std::string& id) {
        const auto it = listedBy.find(id);
        if (it == listedBy.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](std::string_view parent) {
            return !inSubtree.contains(parent) && (parent != fromFolderId || id != rootId);
        });
    };
    std::vector<std::string> doomed;
    for (const std::string& id : subtree) {
        if (!survives(id)) doomed.push_back(id);
    }
    return doomed;
}

void VaultArchive::writeDeletion(const VaultSession& session, const std::vector<std::string>& doomed,
                                 const std::optional<crypto::NodeRecord>& folderRecord) {
    // A profile session removes only what its own credentials alone hold.
    std::vector<std::string> own;
    std::vector<bool> whole(doomed.size(), true);
    if (!session.payload().isMaster) {
        own = m_registries.sessionCredentialIds(session);
        whole = owned_rows::heldAlone(m_dao, doomed, own);
    }
    m_clock.commit([&] {
        owned_rows::deleteRowsOrGrants(m_dao, doomed, whole, own);
        if (folderRecord) m_dao.writeNode(*folderRecord);
    });
}

std::vector<std::string> VaultArchive::subtreeIds(const VaultSession& session, const std::string& nodeId) {
    return subtreeOf(m_reads.readModel(session).grants(), nodeId);
}

std::vector<std::string> VaultArchive::subtreeOf(const std::vector<OpenedGrantPtr>& entries,
                                                 std::string_view nodeId) {
    return subtreesOf(entries, {std::string(nodeId)});
}

std::vector<std::string> VaultArchive::subtreesOf(const std::vector<OpenedGrantPtr>& entries,
                                                  const std::vector<std::string>& nodeIds) {
    // Views into the entries, which stay put while this runs: one pass over the vault
    // without a string copy per node.
    std::unordered_map<std::string_view, std::vector<std::string_view>> childrenOf;
    for (const OpenedGrantPtr& entry : entries) {
        if (entry->isContent() && entry->opened) childrenOf[entry->meta.parentId].push_back(entry->grant.nodeId);
    }
    std::vector<std::string> ordered;
    std::unordered_set<std::string_view> seen;
    for (const std::string& root : nodeIds) {
        std::vector<std::string_view> stack = {root};
        while (!stack.empty()) {
            const std::string_view current = stack.back();
            stack.pop_back();
            if (!seen.insert(current).second) continue;
            ordered.emplace_back(current);
            const auto it = childrenOf.find(current);
            if (it == childrenOf.end()) continue;
            for (auto child = it->second.rbegin(); child != it->second.rend(); ++child) stack.push_back(*child);
        }
    }
    return ordered;
}

std::vector<crypto::NodeRecord> VaultArchive::archivedRecords(crypto::VaultCrypto& crypto,
                                                              const std::vector<OpenedGrantPtr>& entries,
                                                              const std::vector<std::string>& nodeIds,
                                                              bool withSubtrees, std::int64_t stamp,
                                                              std::int64_t wall) {
    std::vector<std::string> ids;
    if (withSubtrees) {
        ids = subtreesOf(entries, nodeIds);
    } else {
        std::unordered_set<std::string_view> taken;
        for (const std::string& id : nodeIds) {
            if (taken.insert(id).second) ids.push_back(id);
        }
    }
    std::vector<crypto::NodeRecord> records;
    records.reserve(ids.size());
    for (const std::string& id : ids) {
        const OpenedGrant* entry = SessionReadModel::findIn(entries, id);
        // As openOwnNode: only a node the session's own content grant opens.
        if (entry == nullptr || !entry->isContent() || !entry->readable() || !entry->key) continue;
        crypto::NodePayload::Changes changes;
        changes.archivedAt = wall;
        changes.updatedAt = stamp;
        records.push_back(crypto.sealNode(id, *entry->key, entry->payload->copyWith(changes)));
    }
    return records;
}

QCoro::Task<void> VaultArchive::archiveEverywhereAsync(const VaultSession& session, std::vector<std::string> nodeIds,
                                                       bool withSubtrees) {
    if (!session.payload().isMaster || nodeIds.empty()) co_return;
    for (int attempt = 0; attempt < kDeleteAttemptsOffLoop; ++attempt) {
        if (session.isDestroyed()) throw crypto::KeyDestroyedError();
        // The entries must be the rows as they stand: one behind is brought up to date off
        // the loop first, never here.
        QCoro::Task<const SessionReadModel*> current = currentModel(session);
        const SessionReadModel* model = co_await std::move(current);
        if (model == nullptr) continue;
        std::shared_ptr<std::atomic<bool>> cancel = m_sessions.cancelFlag(session);
        const std::int64_t readAt = m_db.changeCount();
        const std::int64_t stamp = m_clock.order();
        const std::int64_t wall = m_clock.wallNow();
        // The entries are held as pointers: the model may take in a refresh meanwhile, and
        // the pool reads the entries it had.
        auto entries = std::make_shared<std::vector<OpenedGrantPtr>>(model->grants());
        crypto::VaultCrypto worker = m_crypto;
        QCoro::Task<std::vector<crypto::NodeRecord>> sealing = runOffThread(
            [worker, entries, nodeIds, withSubtrees, stamp, wall]() mutable {
                return archivedRecords(worker, *entries, nodeIds, withSubtrees, stamp, wall);
            },
            [&](const QFuture<void>& job) { m_sessions.lease(session, job); });
        std::vector<crypto::NodeRecord> records = co_await std::move(sealing);
        m_sessions.lease(session, freeOnPool(std::move(entries)));
        if (cancel->load()) throw SessionClosed();
        // A row written while the pool worked (an edit of one of these nodes) would be
        // overwritten with the version before it: work it out again.
        if (m_db.changeCount() != readAt) continue;
        if (records.empty()) co_return;
        if (!m_db.connectionHoldable()) {
            m_clock.commit([&] { m_dao.writeNodes(records); });
            co_return;
        }
        // Fifty rows and the commit that makes them durable would hold the loop for frames:
        // written by a worker holding the connection.
        const RepositoryClock::PendingCommit pending = m_clock.beginCommit();
        auto written = std::make_shared<std::vector<crypto::NodeRecord>>(std::move(records));
        QCoro::Task<std::optional<std::int64_t>> writing = runOffThread(
            [db = &m_db, dao = &m_dao, clock = &m_clock, written, pending, readAt] {
                return db->transactionHoldingConnection(readAt, [&] {
                    clock->writeCommit(pending);
                    dao->writeNodes(*written);
                });
            },
            // Closing the session waits for the write, so the database outlives it.
            [&](const QFuture<void>& job) { m_sessions.lease(session, job); });
        const std::optional<std::int64_t> changesAfter = co_await std::move(writing);
        if (!changesAfter) continue;
        m_clock.settleCommit(pending);
        if (cancel->load()) throw SessionClosed();
        co_return;
    }
    // Writers kept coming: archived in place, in one transaction between two turns of the
    // loop, so that nothing is written in between.
    const std::int64_t stamp = m_clock.order();
    const std::vector<crypto::NodeRecord> records =
        archivedRecords(m_crypto, m_reads.readModel(session).grants(), nodeIds, withSubtrees, stamp, m_clock.wallNow());
    if (!records.empty()) m_clock.commit([&] { m_dao.writeNodes(records); });
}

// ---- Scoped deletion ----

void VaultArchive::deleteScoped(bool everywhere, const std::string& nodeId, const VaultSession& session,
                                   const std::set<std::string>& fromProfiles) {
    if (!session.payload().isMaster) return;
    const std::vector<std::string> subtree = subtreeIds(session, nodeId);
    if (everywhere) {
        for (const std::string& id : subtree) {
            std::optional<OpenNode> node = m_reads.openOwnNode(id, session);
            if (!node) continue;
            crypto::ScopeExit destroyKey([&] { node->key.destroy(); });
            archiveRootNode(std::nullopt, *node).key.destroy();
        }
        return;
    }
    for (const std::string& profileId : fromProfiles) {
        std::set<std::string> held;
        for (const GrantRecord& grant : m_dao.readGrantsFor(profileId)) held.insert(grant.nodeId);
        for (const std::string& id : subtree) {
            if (held.contains(id)) m_profiles.revokeNodeFromProfile(id, session, profileId);
        }
    }
}

}  // namespace ostrel
