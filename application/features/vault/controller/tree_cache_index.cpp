/*
 * Answers questions about the graph of cached nodes without opening anything, so a folder missing
 * from the cache contributes no children. Values over the whole cache are tied to its version
 * number and dropped once that moves on, while the descendant walks read the cache directly.
 */
#include "application/features/vault/controller/tree_cache_index.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::NodeType;

TreeCacheIndex::Derived& TreeCacheIndex::derived() const {
    if (m_derived.version == m_cache.version()) return m_derived;
    m_derived = Derived{};
    m_derived.version = m_cache.version();
    m_cache.forEach([&](const OpenNode& node) {
        for (const ChildRef& ref : node.payload->children) {
            // Assignment overwrites and emplace does not: if A and then B list X, the parent of X
            // becomes B while its icon stays the one from A's link.
            m_derived.parents[ref.id] = node.id;
            m_derived.icons.emplace(ref.id, ref.icon);
        }
    });
    return m_derived;
}

std::shared_ptr<const std::vector<SearchNode>> TreeCacheIndex::corpus() const {
    if (m_corpusVersion != m_cache.version()) m_corpus.reset();
    return m_corpus;
}

void TreeCacheIndex::keepCorpus(std::uint64_t version, std::shared_ptr<const std::vector<SearchNode>> corpus) const {
    // A corpus built while the cache moved on is discarded, since it describes nodes as they were.
    if (version != m_cache.version()) return;
    m_corpusVersion = version;
    m_corpus = std::move(corpus);
}

const std::unordered_map<std::string, std::string>& TreeCacheIndex::parentIndex() const {
    return derived().parents;
}

bool TreeCacheIndex::isCachedFolder(const std::string& nodeId) const {
    const OpenNode* node = m_cache.find(nodeId);
    return node != nullptr && node->payload->type == NodeType::folder;
}

std::vector<std::string> TreeCacheIndex::descendantSecrets(const std::string& folderId) const {
    std::vector<std::string> secrets;
    std::unordered_set<std::string> taken;
    // The walk reports every link, so a secret linked from two folders arrives twice and only its
    // first meeting is kept.
    walkBelow(m_cache, folderId, [&](const ChildRef& ref) {
        if (ref.type != NodeType::folder && taken.insert(ref.id).second) secrets.push_back(ref.id);
        return true;
    });
    return secrets;
}

std::vector<std::string> TreeCacheIndex::descendantNodes(const std::string& folderId) const {
    std::vector<std::string> nodes;
    std::unordered_set<std::string> taken;
    walkBelow(m_cache, folderId, [&](const ChildRef& ref) {
        if (taken.insert(ref.id).second) nodes.push_back(ref.id);
        return true;
    });
    return nodes;
}

bool TreeCacheIndex::hasDescendantSecret(const std::string& folderId) const {
    Derived& values = derived();
    if (const auto known = values.hasSecrets.find(folderId); known != values.hasSecrets.end()) return known->second;
    bool found = false;
    walkBelow(m_cache, folderId, [&](const ChildRef& ref) {
        // Returning false ends the walk at the first non-folder, so a later folder cannot
        // overwrite the true result.
        found = ref.type != NodeType::folder;
        return !found;
    });
    // The answer lives among the derived values, so it goes when the cache version changes.
    values.hasSecrets.emplace(folderId, found);
    return found;
}

}  // namespace ostrel
