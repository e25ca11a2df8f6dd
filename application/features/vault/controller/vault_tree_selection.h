#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/tree_query_types.h"
#include "application/features/vault/controller/vault_tree_context.h"

namespace ostrel {

// The vault tree's selection, and the questions other screens ask of the tree. The tree
// offers them to its callers (see VaultTree for what each promises).
class VaultTreeSelection : public VaultTreeUnit {
public:
    explicit VaultTreeSelection(VaultTreeContext& context) : VaultTreeUnit(context) {}

    QCoro::Task<void> enterSelection();
    VaultTreeState clearSelection();
    void selectAll();
    void deselectAll();
    void toggleSelected(const std::string& nodeId);
    CheckState checkStateOf(const std::string& nodeId) const;
    bool folderSelectable(const std::string& nodeId) const;
    QCoro::Task<std::optional<std::string>> addSelectedToProfile(std::string profileId,
                                                                 std::optional<std::set<std::string>> includeFolders);
    QCoro::Task<std::vector<VaultRepository::AncestorFolder>> selectionSharePath();

    QCoro::Task<std::vector<std::string>> prepareShare(std::vector<std::string> nodeIds);
    QCoro::Task<DeletionTargets> deleteTargets(std::vector<std::string> nodeIds);
    std::string iconOf(const std::string& nodeId) const;
    QCoro::Task<std::vector<FolderNode>> folderTree();
    QCoro::Task<std::set<std::string>> foldersContaining(std::string nodeId);
    QCoro::Task<std::shared_ptr<const std::vector<SearchNode>>> searchNodes();

    // The selected secrets, opening whatever selected folders hold that is not cached.
    QCoro::Task<std::vector<std::string>> selectedSecretIds();

private:
    // The first row of each node id, for the nodes that have a row.
    using RowIndex = std::unordered_map<std::string, const TreeRow*>;
    RowIndex rowIndex() const;
    // The cached node, or the node opened from its row and cached; null when it has no
    // row or does not open.
    std::shared_ptr<const OpenNode> cachedOrOpened(VaultRepository& repository, const crypto::VaultSession& session,
                                                   const RowIndex& rows, const std::string& nodeId);
    // Opens and caches what lies below the folder; children that do not open are skipped.
    void openSubtree(VaultRepository& repository, const crypto::VaultSession& session, const std::string& folderId,
                     const std::function<void(const OpenNode&)>& visit);
};

}  // namespace ostrel
