#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QFuture>

#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/tree_query_types.h"
#include "application/features/vault/controller/vault_tree_context.h"
#include "common/worker_outcome.h"

namespace ostrel {

// The vault tree's selection, and the questions other screens ask of the tree.
class VaultTreeSelection : public VaultTreeUnit {
public:
    explicit VaultTreeSelection(VaultTreeContext& context) : VaultTreeUnit(context) {}

    // Decrypts the whole tree (so every node can be selected and counted), then turns
    // selection mode on with nothing selected.
    QCoro::Task<void> enterSelection();
    VaultTreeState clearSelection();
    // In selection mode: every cached node but folders without secrets below them and the
    // hidden home root (nodes in collapsed folders included).
    void selectAll();
    void deselectAll();
    // Selects or deselects the node (a folder with everything below it), then settles
    // the folders above it: a folder is selected exactly when every secret below it is.
    // The hidden home root is never selected this way.
    void toggleSelected(const std::string& nodeId);
    CheckState checkStateOf(const std::string& nodeId) const;
    // False for a folder without secrets below it.
    bool folderSelectable(const std::string& nodeId) const;
    // Master only: grants the selected secrets (with the folders on their paths, or only
    // those given) to the profile. None on success, else the text to show.
    QCoro::Task<std::optional<std::string>> addSelectedToProfile(std::string profileId,
                                                                 std::optional<std::set<std::string>> includeFolders);
    // The folders around the one selected secret, nearest first; empty unless exactly one
    // secret is selected.
    QCoro::Task<std::vector<VaultRepository::AncestorFolder>> selectionSharePath();

    // ---- Queries ----

    // The given nodes decrypted with everything below them, without those inside another
    // given folder.
    QCoro::Task<std::vector<std::string>> prepareShare(std::vector<std::string> nodeIds);
    // Master only: what deleting these nodes covers. The home root is neither among the
    // folders nor walked when given.
    QCoro::Task<DeletionTargets> deleteTargets(std::vector<std::string> nodeIds);
    // The icon a cached folder gives the node; "" when none.
    std::string iconOf(const std::string& nodeId) const;
    QCoro::Task<std::vector<FolderNode>> folderTree();
    // The cached folders whose child list names the node, archived links included.
    QCoro::Task<std::set<std::string>> foldersContaining(std::string nodeId);
    // The search corpus of every decrypted node. Made on a worker the first time after the
    // cache changed (the loop only hands it the cached nodes); every later call (each
    // keystroke) gets the same list, at once once it is made.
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
    // Opens each of the nodes (cached, or from its row) and what lies below the folders
    // among them, and shows visit each given node that opens, then what lies below it.
    // Opens nothing without a session or once the tree has moved on.
    QCoro::Task<void> openWithSubtrees(std::vector<std::string> nodeIds,
                                       std::function<void(const OpenNode&, bool given)> visit);
    // Opens and caches what lies below the folder; children that do not open are skipped.
    void openSubtree(VaultRepository& repository, const crypto::VaultSession& session, const std::string& folderId,
                     const std::function<void(const OpenNode&)>& visit);

    using Corpus = std::shared_ptr<const std::vector<SearchNode>>;
    // The corpus being made on a worker over the cache at `version`.
    struct CorpusJob {
        std::uint64_t version = 0;
        QFuture<std::shared_ptr<WorkerOutcome<Corpus>>> future;
    };
    std::optional<CorpusJob> m_corpusJob;
};

}  // namespace ostrel
