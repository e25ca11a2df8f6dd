#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QCoro/QCoroTask>
#include <QPointer>

#include "application/data/repositories/profile_view.h"
#include "application/features/vault/controller/open_node_cache.h"
#include "application/features/vault/controller/ordered_id_set.h"
#include "application/features/vault/controller/sort_order.h"
#include "application/features/vault/controller/tree_cache_index.h"
#include "application/features/vault/controller/vault_tree_services.h"
#include "application/features/vault/controller/vault_tree_state.h"
#include "common/completer.h"
#include "domain/entities/history_stamp.h"

namespace ostrel {

class VaultRepository;
class VaultTree;

// True while the work that captured it may still publish: the tree lives, is not
// disposed and has not been built again since.
class VaultTreeGuard {
public:
    explicit operator bool() const;

private:
    friend class VaultTree;
    VaultTreeGuard(VaultTree* tree, std::uint64_t generation);
    QPointer<VaultTree> m_tree;
    std::uint64_t m_generation;
};

// What the vault tree's units share, all of it owned by the tree: the tree itself (its
// guard, its publication, its steps a profile tab does its own way), its services and
// published state, the cache of opened nodes with what is read off it, the folders shown
// open, the home root, the sort order, and the load and fill-in under way. The units
// hold it under the tree's own member names, so that code reads the same in either.
struct VaultTreeContext {
    VaultTree& m_tree;
    std::shared_ptr<VaultTreeServices>& m_services;
    const VaultTreeState& m_state;
    OpenNodeCache& m_cache;
    TreeCacheIndex& m_index;
    OrderedIdSet& m_expanded;
    std::optional<std::string>& m_homeRootId;
    SortOrder& m_order;
    Completer<bool>& m_filled;
    Completer<bool>& m_loaded;
};

// A part of the vault tree's work (loading, edits, the selection and queries). It reaches the
// shared context under the tree's own names, so that the code reads the same wherever
// it lives, and goes through the tree for every step a profile tab overrides.
class VaultTreeUnit : protected VaultTreeContext {
protected:
    explicit VaultTreeUnit(const VaultTreeContext& context) : VaultTreeContext(context) {}

    using Guard = VaultTreeGuard;
    Guard guard() const;
    std::shared_ptr<const crypto::VaultSession> openSession() const;
    static bool isMaster(const crypto::VaultSession& session) { return session.payload().isMaster; }
    bool isMasterView() const;
    bool isProfileTab() const;
    std::string iconOf(const std::string& nodeId) const;
    void publish(VaultTreeState state);
    std::vector<TreeRow> flatten(const VaultTreeState::Roots& roots) const;
    QCoro::Task<std::shared_ptr<VaultRepository>> repository();
    std::optional<domain::HistoryStamp> stamp() const;
    static std::optional<OpenNode> stored(VaultRepository& repository, const crypto::VaultSession& session,
                                          const std::string& nodeId);
    QCoro::Task<void> reload();
    QCoro::Task<void> openAll();
    QCoro::Task<void> filledIn();
    VaultTreeState clearSelection();
    QCoro::Task<ProfileView> fetchView(std::shared_ptr<const crypto::VaultSession> session,
                                       std::shared_ptr<VaultRepository> repository);
    // The roots with each replaced by its cache entry, when there is one.
    VaultTreeState::Roots refreshedRoots() const;
    // Takes the links the predicate picks out of every cached folder's child list.
    void dropCachedLinks(const std::function<bool(const crypto::ChildRef&)>& drop);
    // The same for the cached node `id` alone, if it is cached.
    void dropCachedLinksOf(const std::string& id, const std::function<bool(const crypto::ChildRef&)>& drop);
    // The cached nodes that have children, in cache order.
    std::vector<std::string> cachedParents() const;
    // Chooses the home root among the roots of a load of the plain tree, as the session
    // sees it, and opens the folders a load opens: the master's home root, or every
    // folder of a profile session's view among `folderIds`.
    void chooseHomeAndOpenFolders(bool master, const VaultTreeState::Roots& roots,
                                  const std::vector<std::string>& folderIds);
    template <class T>
    QCoro::Task<T> serialized(std::function<QCoro::Task<T>()> step);

    TreeCacheIndex::Derived& derived() const { return m_index.derived(); }
    const TreeCacheIndex& cacheIndex() const { return m_index; }
    const std::unordered_map<std::string, std::string>& parentIndex() const { return m_index.parentIndex(); }
    std::vector<std::string> descendantSecrets(const std::string& id) const { return m_index.descendantSecrets(id); }
    std::vector<std::string> descendantNodes(const std::string& id) const { return m_index.descendantNodes(id); }
    bool hasDescendantSecret(const std::string& id) const { return m_index.hasDescendantSecret(id); }
    bool isCachedFolder(const std::string& id) const { return m_index.isCachedFolder(id); }
};

}  // namespace ostrel
