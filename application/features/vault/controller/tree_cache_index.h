#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "application/features/vault/controller/open_node_cache.h"
#include "application/features/vault/controller/tree_query_types.h"

namespace ostrel {

// Depth first below the folder over cached nodes, each folder once; visit sees every
// child reference met, archived ones included.
template <class Visit>
void walkBelow(const OpenNodeCache& cache, const std::string& folderId, Visit&& visit) {
    std::unordered_set<std::string> walked{folderId};
    std::vector<const OpenNode*> stack;
    if (const OpenNode* folder = cache.find(folderId)) stack.push_back(folder);
    while (!stack.empty()) {
        const OpenNode* node = stack.back();
        stack.pop_back();
        for (const crypto::ChildRef& ref : node->payload->children) {
            if (!visit(ref)) return;
            if (ref.type != crypto::NodeType::folder || !walked.insert(ref.id).second) continue;
            if (const OpenNode* child = cache.find(ref.id)) stack.push_back(child);
        }
    }
}

// What the vault tree reads off its cache of opened nodes: who holds each node, the icon
// each gets, and the walks below a folder over the cached graph (each folder taken once,
// archived links included). The values over the whole cache are made again when it
// changes.
class TreeCacheIndex {
public:
    explicit TreeCacheIndex(const OpenNodeCache& cache) : m_cache(cache) {}

    // Values derived from the whole cache, made again when the cache changes.
    struct Derived {
        std::uint64_t version = ~std::uint64_t(0);
        std::unordered_map<std::string, std::string> parents;
        // The icon of the first link to each node, in cache order.
        std::unordered_map<std::string, std::string> icons;
        std::unordered_map<std::string, bool> hasSecrets;
    };
    Derived& derived() const;
    // The search corpus made over the cache as it is now; none once the cache changed.
    // Kept apart from the maps above: the search needs none of them, and they cost more
    // than the corpus (two copied ids for each of the vault's links).
    std::shared_ptr<const std::vector<SearchNode>> corpus() const;
    // Keeps the corpus made over the cache at `version` for as long as the cache stays so.
    void keepCorpus(std::uint64_t version, std::shared_ptr<const std::vector<SearchNode>> corpus) const;
    // For each cached node, each child id maps to it; a child listed by several cached
    // nodes maps to the last of them in cache order.
    const std::unordered_map<std::string, std::string>& parentIndex() const;

    std::vector<std::string> descendantSecrets(const std::string& folderId) const;
    std::vector<std::string> descendantNodes(const std::string& folderId) const;
    bool hasDescendantSecret(const std::string& folderId) const;
    bool isCachedFolder(const std::string& nodeId) const;

private:
    const OpenNodeCache& m_cache;
    mutable Derived m_derived;
    mutable std::uint64_t m_corpusVersion = ~std::uint64_t(0);
    mutable std::shared_ptr<const std::vector<SearchNode>> m_corpus;
};

}  // namespace ostrel
