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
// storage, then brings the cache and the published state up to date. The tree offers
// them to its callers (see VaultTree for what each promises).
class VaultTreeEdits : public VaultTreeUnit {
public:
    explicit VaultTreeEdits(VaultTreeContext& context) : VaultTreeUnit(context) {}

    QCoro::Task<void> reopen(std::vector<std::string> nodeIds);
    QCoro::Task<CreateResult> create(std::string name, std::string parentId, crypto::NodeType type,
                                     NewNodeContent content);
    QCoro::Task<void> updateSecret(std::string nodeId, std::string parentId, std::optional<std::string> name,
                                   std::optional<std::string> description, std::vector<domain::SecretField> fields);
    QCoro::Task<void> editFolder(std::string icon, std::string name, std::string folderId, std::string parentId);
    QCoro::Task<void> moveNode(std::string oldParentId, int position, std::string newParentId, std::string nodeId);
    QCoro::Task<void> moveTo(std::string destinationId, std::string oldParentId, std::string nodeId);
    QCoro::Task<void> moveToMany(std::vector<std::string> destinationIds, std::string oldParentId,
                                 std::string nodeId);
    QCoro::Task<void> dropInto(TreeRow dragged, TreeRow target);
    QCoro::Task<CopyResult> copyTo(std::vector<std::string> destinationIds, std::string oldParentId,
                                   std::string nodeId);
    QCoro::Task<void> deleteRow(TreeRow row);
    QCoro::Task<void> deleteSecret(std::string nodeId, std::string parentId);
    QCoro::Task<void> deleteFolder(std::string nodeId, std::string parentId);
    QCoro::Task<void> deleteScoped(std::set<std::string> profileIds, std::string nodeId);
    QCoro::Task<void> applyDeletions(std::vector<std::string> folderIds, DeletionChoices choices);
    QCoro::Task<void> deleteSelected();
    QCoro::Task<void> deleteEverywhere(std::vector<std::string> nodeIds);
    QCoro::Task<std::vector<VaultRepository::ArchivedEntry>> listArchived();
    QCoro::Task<void> restoreArchived(std::string nodeId);
    QCoro::Task<void> permanentlyDeleteArchived(std::string nodeId);
    QCoro::Task<void> recordCopy(std::string detail, std::string nodeId);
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
    // Creates under a node of this tree as the master does.
    QCoro::Task<CreateResult> createAsMaster(std::string name, std::string parentId, crypto::NodeType type,
                                             NewNodeContent content);
};

}  // namespace ostrel
