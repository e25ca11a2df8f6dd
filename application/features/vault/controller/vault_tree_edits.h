#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/tree_edit_types.h"
#include "application/features/vault/controller/vault_tree_context.h"
#include "domain/entities/history_entry.h"

namespace ostrel {

// The vault tree's edits. Each write goes to the repository with nodes read afresh from
// storage, then brings the cache and the published state up to date.
//
// Every write re-reads the stored row it changes and changes only what the edit
// touches: the cached nodes are views (a folder lists only what this credential may
// see, a folder seen only through the path to a shared item has no key) and may hold
// a key that a re-key has since replaced. A node this credential cannot open from
// storage is never written.
class VaultTreeEdits : public VaultTreeUnit {
public:
    explicit VaultTreeEdits(VaultTreeContext& context) : VaultTreeUnit(context) {}

    // Drops the cached nodes of these ids and opens them again from storage, for callers
    // that have re-keyed them (a revoke, a profile's removal, a move between tabs): the
    // keys the cache held no longer open them.
    QCoro::Task<void> reopen(std::vector<std::string> nodeIds);
    // Through the queue on the plain tree; a profile tab creates in its own way. Never
    // fails: the result carries the error text.
    QCoro::Task<CreateResult> create(std::string name, std::string parentId, crypto::NodeType type,
                                     NewNodeContent content = {});
    QCoro::Task<void> updateSecret(std::string nodeId, std::string parentId, std::optional<std::string> name,
                                   std::optional<std::string> description, std::vector<domain::SecretField> fields);
    QCoro::Task<void> editFolder(std::string icon, std::string name, std::string folderId, std::string parentId);
    // A position below 0 or past the end places the node last. Failures are swallowed.
    QCoro::Task<void> moveNode(std::string oldParentId, int position, std::string newParentId, std::string nodeId);
    QCoro::Task<void> moveTo(std::string destinationId, std::string oldParentId, std::string nodeId);
    // Moves into the first destination, in the given order, that is not the old parent.
    QCoro::Task<void> moveToMany(std::vector<std::string> destinationIds, std::string oldParentId,
                                 std::string nodeId);
    QCoro::Task<void> dropInto(TreeRow dragged, TreeRow target);
    QCoro::Task<CopyResult> copyTo(std::vector<std::string> destinationIds, std::string oldParentId,
                                   std::string nodeId);
    // The master archives the row's node; a profile session removes it for itself.
    QCoro::Task<void> deleteRow(TreeRow row);
    QCoro::Task<void> deleteSecret(std::string nodeId, std::string parentId);
    // A profile tab takes the folder's subtree away from its profile instead; the items
    // stay in the vault.
    QCoro::Task<void> deleteFolder(std::string nodeId, std::string parentId);
    // Master only: takes the node's subtree away from these profiles.
    QCoro::Task<void> deleteScoped(std::set<std::string> profileIds, std::string nodeId);
    // Master only: carries out the multi-delete sheet's choices.
    QCoro::Task<void> applyDeletions(std::vector<std::string> folderIds, DeletionChoices choices);
    QCoro::Task<void> deleteSelected();
    // Master only.
    QCoro::Task<void> deleteEverywhere(std::vector<std::string> nodeIds);
    QCoro::Task<std::vector<VaultRepository::ArchivedEntry>> listArchived();
    QCoro::Task<void> restoreArchived(std::string nodeId);
    QCoro::Task<void> permanentlyDeleteArchived(std::string nodeId);
    // Notes in the node's history that one of its values was copied.
    QCoro::Task<void> recordCopy(std::string detail, std::string nodeId);
    // The node's history, newest first; a profile session sees only the master's entries
    // and its own.
    std::vector<domain::HistoryEntry> historyFor(const std::string& nodeId) const;
    QCoro::Task<void> restoreVersion(domain::HistoryEntry entry, std::string nodeId, std::string parentId);

    // Publishes the tree as it now is, with the roots taken afresh from the cache;
    // selection mode ends.
    void publishEdited();
    // Removes the nodes from the cache and from every cached child list, and publishes.
    void applyLocalRemoval(const std::set<std::string>& ids);
    // Takes a node just archived out of the cache and publishes the tree as a reload would
    // show it: the nodes it held have no shown parent left and stand among the roots.
    void removeArchived(const std::string& id);

private:
    // The plain tree's own create and folder delete; the tree runs them unless a profile
    // tab takes its own way.
    friend class VaultTree;
    QCoro::Task<CreateResult> createInPlainTree(std::string name, std::string parentId, crypto::NodeType type,
                                                NewNodeContent content);
    QCoro::Task<void> deleteFolderInPlainTree(std::string nodeId, std::string parentId);
    // The item and the folder found to list it: what a restore or a permanent deletion of
    // the item writes.
    static std::vector<std::string> writtenWith(VaultRepository& repository, const crypto::VaultSession& session,
                                                const std::string& nodeId);
    // Brings the cache and the rows in line with the nodes just written (with removals,
    // also with every cached node no longer in the vault), as a reload would show them,
    // without assembling the whole view again: after a restore the vault screen moves the
    // lines it changed and no other.
    QCoro::Task<void> takeWritten(std::vector<std::string> written, bool removals);
    // Creates under a node of this tree as the master does.
    QCoro::Task<CreateResult> createAsMaster(std::string name, std::string parentId, crypto::NodeType type,
                                             NewNodeContent content);
};

}  // namespace ostrel
