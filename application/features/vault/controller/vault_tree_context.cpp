/*
 * Backs the units the tree is split into: most calls go straight to the tree, so a step that a
 * profile tab overrides runs in the tab's version, while the rest work on the cache and the set of
 * open folders that the units hold by reference. Work that waits takes a guard first and tests it
 * after each wait. The link helpers put changed copies into the cache and publish nothing; the
 * caller then takes the refreshed roots, flattens them and publishes.
 */
#include "application/features/vault/controller/vault_tree_context.h"

#include "application/features/vault/controller/tree_layout.h"
#include "application/features/vault/controller/vault_tree.h"

#include <algorithm>

namespace ostrel {

using crypto::ChildRef;

VaultTreeGuard::VaultTreeGuard(VaultTree* tree, std::uint64_t generation) : m_tree(tree), m_generation(generation) {}

VaultTreeGuard::operator bool() const {
    // The pointer turns null when the tree is destroyed, so it is tested first and the members are
    // read from a living tree. A guard taken at generation 4 is false once the counter has moved
    // on.
    return m_tree && !m_tree->m_disposed && m_tree->m_generation == m_generation;
}

VaultTreeUnit::Guard VaultTreeUnit::guard() const { return m_tree.guard(); }

std::shared_ptr<const crypto::VaultSession> VaultTreeUnit::openSession() const { return m_tree.openSession(); }

bool VaultTreeUnit::isMasterView() const { return m_tree.isMasterView(); }

bool VaultTreeUnit::isProfileTab() const { return m_tree.isProfileTab(); }

std::string VaultTreeUnit::iconOf(const std::string& nodeId) const { return m_tree.selection().iconOf(nodeId); }

void VaultTreeUnit::publish(VaultTreeState state) { m_tree.publish(std::move(state)); }

std::vector<TreeRow> VaultTreeUnit::flatten(const VaultTreeState::Roots& roots) const {
    return m_tree.flatten(roots);
}

QCoro::Task<std::shared_ptr<VaultRepository>> VaultTreeUnit::repository() { return m_tree.repository(); }

std::optional<domain::HistoryStamp> VaultTreeUnit::stamp() const { return m_tree.stamp(); }

std::optional<OpenNode> VaultTreeUnit::stored(VaultRepository& repository, const crypto::VaultSession& session,
                                              const std::string& nodeId) {
    return VaultTree::stored(repository, session, nodeId);
}

// Through the tree: a profile tab reloads in its own way.
QCoro::Task<void> VaultTreeUnit::reload() { return m_tree.reload(); }

QCoro::Task<void> VaultTreeUnit::openAll() { return m_tree.openAll(); }

QCoro::Task<void> VaultTreeUnit::filledIn() { return m_tree.filledIn(); }

VaultTreeState VaultTreeUnit::clearSelection() { return m_tree.selection().clearSelection(); }

// Through the tree: a profile tab shows the master's view of the profile.
QCoro::Task<ProfileView> VaultTreeUnit::fetchView(std::shared_ptr<const crypto::VaultSession> session,
                                                  std::shared_ptr<VaultRepository> repository) {
    return m_tree.fetchView(std::move(session), std::move(repository));
}

VaultTreeState::Roots VaultTreeUnit::refreshedRoots() const {
    VaultTreeState::Roots roots;
    roots.reserve(m_state.roots().size());
    for (const auto& root : m_state.roots()) {
        auto cached = m_cache.shared(root->id);
        // A root with no cache entry keeps the node last published, so a caller that erased a root
        // must filter it out itself.
        roots.push_back(cached ? std::move(cached) : root);
    }
    return roots;
}

void VaultTreeUnit::dropCachedLinks(const std::function<bool(const ChildRef&)>& drop) {
    // The ids are collected beforehand, since each put below changes the cache that would
    // otherwise be being walked.
    for (const std::string& id : cachedParents()) dropCachedLinksOf(id, drop);
}

void VaultTreeUnit::dropCachedLinksOf(const std::string& id, const std::function<bool(const ChildRef&)>& drop) {
    const OpenNode* node = m_cache.find(id);
    if (!node || std::none_of(node->payload->children.begin(), node->payload->children.end(), drop)) return;
    // The cached node is const, so a copy with its own clone of the key is changed and put in its
    // place.
    OpenNode copy{node->id, node->payload, node->key.clone()};
    std::erase_if(copy.payload.mutate().children, drop);
    m_cache.put(std::move(copy));
}

void VaultTreeUnit::chooseHomeAndOpenFolders(bool master, const VaultTreeState::Roots& roots,
                                             const std::vector<std::string>& folderIds) {
    m_homeRootId = chooseHomeRoot(master, roots);
    if (master) {
        // Inserting adds to the folders already open; none is closed here.
        if (m_homeRootId) m_expanded.insert(*m_homeRootId);
    } else {
        for (const std::string& id : folderIds) m_expanded.insert(id);
    }
}

std::vector<std::string> VaultTreeUnit::cachedParents() const {
    std::vector<std::string> parents;
    m_cache.forEach([&](const OpenNode& node) {
        if (!node.payload->children.empty()) parents.push_back(node.id);
    });
    return parents;
}

}  // namespace ostrel
