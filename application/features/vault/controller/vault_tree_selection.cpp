// The selection, and the questions other screens ask of the tree.
#include <algorithm>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include <QString>

#include "application/core/async/worker_pool.h"
#include "application/data/repositories/off_thread.h"
#include "application/features/vault/controller/frame_slice.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/controller/vault_tree_selection.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::NodeType;
using crypto::VaultSession;

namespace {

constexpr const char* kPathSeparator = " / ";
constexpr const char* kTopLevel = "Top level";

std::string joinedTopDown(const std::vector<std::string>& bottomUp) {
    std::string joined;
    for (auto it = bottomUp.rbegin(); it != bottomUp.rend(); ++it) {
        if (!joined.empty()) joined += kPathSeparator;
        joined += *it;
    }
    return joined;
}

// The search corpus over the cached nodes, given in cache order: one entry per live link,
// the first link to each node, titled by the link's name and placed by its folder's path.
// A node's path follows the parents of the nodes that hold others alone (the last holder in
// cache order), as the tree's parent index does. Runs on a worker: the nodes are shared with
// the cache, which replaces an entry rather than change it, and they are let go of here.
std::shared_ptr<const std::vector<SearchNode>> searchCorpusOf(std::vector<std::shared_ptr<const OpenNode>> nodes) {
    std::unordered_map<std::string_view, const OpenNode*> byId;
    byId.reserve(nodes.size());
    for (const auto& node : nodes) byId.emplace(node->id, node.get());
    const auto cached = [&](std::string_view id) -> const OpenNode* {
        const auto found = byId.find(id);
        return found == byId.end() ? nullptr : found->second;
    };
    std::unordered_map<std::string_view, std::string_view> parents;
    std::size_t links = 0;
    for (const auto& node : nodes) {
        for (const ChildRef& ref : node->payload->children) {
            if (!ref.archivedAt) ++links;
            const OpenNode* child = cached(ref.id);
            if (child != nullptr && !child->payload->children.empty()) parents[ref.id] = node->id;
        }
    }
    std::unordered_map<std::string_view, std::string> paths;
    const auto pathOf = [&](std::string_view folderId) -> const std::string& {
        if (const auto known = paths.find(folderId); known != paths.end()) return known->second;
        std::vector<std::string> names;
        std::unordered_set<std::string_view> passed;
        std::string_view id = folderId;
        for (auto up = parents.find(id); up != parents.end() && passed.insert(id).second; up = parents.find(id)) {
            const OpenNode* node = cached(id);
            names.push_back(node == nullptr ? std::string() : node->payload->name);
            id = up->second;
        }
        return paths.emplace(folderId, names.empty() ? std::string(kTopLevel) : joinedTopDown(names)).first->second;
    };
    // The corpus is made in place, its room taken once: grown an entry at a time, the
    // copies it outgrew (tens of megabytes at 100,000 items) stayed in the process as free
    // memory after the search had finished with them.
    auto corpus = std::make_shared<std::vector<SearchNode>>();
    corpus->reserve(links);
    std::unordered_set<std::string_view> taken;
    taken.reserve(links);
    for (const auto& node : nodes) {
        for (const ChildRef& ref : node->payload->children) {
            if (ref.archivedAt || !taken.insert(ref.id).second) continue;
            SearchNode& entry = corpus->emplace_back(SearchNode{ref.id, ref.name, pathOf(node->id), {}});
            const OpenNode* child = cached(ref.id);
            if (child == nullptr) continue;
            try {
                const std::vector<domain::SecretField> fields = child->fields();
                entry.fieldLabels.reserve(fields.size());
                for (const domain::SecretField& field : fields) entry.fieldLabels.push_back(fieldLabelOf(field));
            } catch (const std::exception&) {
                // A field that does not parse leaves the node searchable by name.
                entry.fieldLabels.clear();
            }
        }
    }
    return corpus;
}

}  // namespace

// ---- Selection ----

QCoro::Task<void> VaultTreeSelection::enterSelection() {
    const Guard current = guard();
    if (m_state.selectionMode()) co_return;
    co_await openAll();
    if (!current) co_return;
    publish(m_state.copyWith({.selection = OrderedIdSet(), .selectionMode = true}));
}

VaultTreeState VaultTreeSelection::clearSelection() {
    publish(m_state.copyWith({.selection = OrderedIdSet(), .selectionMode = false}));
    return m_state;
}

void VaultTreeSelection::selectAll() {
    if (!m_state.selectionMode()) return;
    OrderedIdSet selection;
    m_cache.forEach([&](const OpenNode& node) {
        // The home root has no row to tick: selecting it would make a delete take every
        // empty folder at the top along with what was ticked.
        if (m_homeRootId == node.id) return;
        if (node.payload->type == NodeType::folder && !hasDescendantSecret(node.id)) return;
        selection.insert(node.id);
    });
    publish(m_state.copyWith({.selection = std::move(selection)}));
}

void VaultTreeSelection::deselectAll() {
    if (!m_state.selectionMode()) return;
    publish(m_state.copyWith({.selection = OrderedIdSet()}));
}

void VaultTreeSelection::toggleSelected(const std::string& nodeId) {
    OrderedIdSet selection = m_state.selection();
    if (!isCachedFolder(nodeId)) {
        if (!selection.erase(nodeId)) selection.insert(nodeId);
    } else if (selection.erase(nodeId)) {
        for (const std::string& id : descendantNodes(nodeId)) selection.erase(id);
    } else {
        selection.insert(nodeId);
        for (const std::string& id : descendantNodes(nodeId)) selection.insert(id);
    }
    // The folders above: selected exactly when every secret below them is. The hidden home
    // root is never among them: it has no row to show a tick, and a delete that walked it
    // would take every top-level item the user did not tick.
    const auto& parents = parentIndex();
    std::unordered_set<std::string> visited{nodeId};
    for (auto it = parents.find(nodeId); it != parents.end(); it = parents.find(it->second)) {
        const std::string& ancestor = it->second;
        if (m_homeRootId == ancestor || !visited.insert(ancestor).second) break;
        const std::vector<std::string> secrets = descendantSecrets(ancestor);
        const bool all = !secrets.empty() && std::all_of(secrets.begin(), secrets.end(), [&](const std::string& id) {
            return selection.contains(id);
        });
        if (all) {
            selection.insert(ancestor);
        } else {
            selection.erase(ancestor);
        }
    }
    publish(m_state.copyWith({.selection = std::move(selection)}));
}

CheckState VaultTreeSelection::checkStateOf(const std::string& nodeId) const {
    const OrderedIdSet& selection = m_state.selection();
    if (!isCachedFolder(nodeId)) return selection.contains(nodeId) ? CheckState::all : CheckState::none;
    if (selection.contains(nodeId)) return CheckState::all;
    bool any = false;
    walkBelow(m_cache, nodeId, [&](const ChildRef& ref) {
        any = ref.type != NodeType::folder && selection.contains(ref.id);
        return !any;
    });
    return any ? CheckState::partial : CheckState::none;
}

bool VaultTreeSelection::folderSelectable(const std::string& nodeId) const {
    return !isCachedFolder(nodeId) || hasDescendantSecret(nodeId);
}

void VaultTreeSelection::openSubtree(VaultRepository& repository, const VaultSession& session, const std::string& folderId,
                            const std::function<void(const OpenNode&)>& visit) {
    std::unordered_set<std::string> walked{folderId};
    std::vector<std::shared_ptr<const OpenNode>> stack;
    if (auto folder = m_cache.shared(folderId)) stack.push_back(std::move(folder));
    while (!stack.empty()) {
        const auto node = std::move(stack.back());
        stack.pop_back();
        for (const ChildRef& ref : node->payload->children) {
            std::shared_ptr<const OpenNode> child = m_cache.shared(ref.id);
            if (!child) {
                std::optional<OpenNode> opened;
                try {
                    opened = repository.reads().openChild(ref, session);
                } catch (const std::exception&) {
                    // Unopenable now (closed session, unreadable row): skipped as if ungranted.
                }
                if (!opened) continue;
                child = m_cache.put(std::move(*opened));
            }
            visit(*child);
            if (child->payload->type == NodeType::folder && walked.insert(child->id).second) {
                stack.push_back(std::move(child));
            }
        }
    }
}

VaultTreeSelection::RowIndex VaultTreeSelection::rowIndex() const {
    RowIndex rows;
    for (const TreeRow& row : m_state.rows()) rows.emplace(row.ref.id, &row);
    return rows;
}

std::shared_ptr<const OpenNode> VaultTreeSelection::cachedOrOpened(VaultRepository& repository, const VaultSession& session,
                                                          const RowIndex& rows, const std::string& nodeId) {
    if (auto cached = m_cache.shared(nodeId)) return cached;
    const auto row = rows.find(nodeId);
    if (row == rows.end()) return nullptr;
    std::optional<OpenNode> opened = repository.reads().openChild(row->second->ref, session);
    if (!opened) return nullptr;
    return m_cache.put(std::move(*opened));
}

QCoro::Task<void> VaultTreeSelection::openWithSubtrees(std::vector<std::string> nodeIds,
                                                      std::function<void(const OpenNode&, bool given)> visit) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    const RowIndex rows = rowIndex();
    for (const std::string& id : nodeIds) {
        const std::shared_ptr<const OpenNode> node = cachedOrOpened(*repository, *session, rows, id);
        if (!node) continue;
        visit(*node, true);
        if (node->payload->type == NodeType::folder) {
            openSubtree(*repository, *session, id, [&](const OpenNode& below) { visit(below, false); });
        }
    }
}

QCoro::Task<std::vector<std::string>> VaultTreeSelection::selectedSecretIds() {
    std::vector<std::string> secrets;
    std::unordered_set<std::string> taken;
    co_await openWithSubtrees(m_state.selection().toVector(), [&](const OpenNode& node, bool) {
        if (node.payload->type != NodeType::folder && taken.insert(node.id).second) secrets.push_back(node.id);
    });
    co_return secrets;
}

QCoro::Task<std::optional<std::string>> VaultTreeSelection::addSelectedToProfile(
    std::string profileId, std::optional<std::set<std::string>> includeFolders) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session || !isMaster(*session)) co_return TreeTexts::kOnlyMaster;
    if (m_state.selection().empty()) co_return TreeTexts::kNothingSelected;
    try {
        std::vector<std::string> ids = co_await selectedSecretIds();
        if (!current) co_return std::nullopt;
        if (ids.empty()) co_return TreeTexts::kNothingToShare;
        std::shared_ptr<VaultRepository> repository = co_await this->repository();
        if (!current) co_return std::nullopt;
        repository->treeWriter().shareNodes(ids, *session, profileId, includeFolders);
    } catch (const std::exception&) {
        co_return TreeTexts::kAddToProfileFailed;
    }
    clearSelection();
    emit m_tree.accessChanged();
    co_return std::nullopt;
}

QCoro::Task<std::vector<VaultRepository::AncestorFolder>> VaultTreeSelection::selectionSharePath() {
    const Guard current = guard();
    std::vector<std::string> ids = co_await selectedSecretIds();
    const auto session = openSession();
    if (!current || ids.size() != 1 || !session) co_return {};
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return {};
    co_return repository->reads().ancestorFolders(ids.front(), *session);
}

// ---- Queries ----

QCoro::Task<std::vector<std::string>> VaultTreeSelection::prepareShare(std::vector<std::string> nodeIds) {
    std::vector<std::string> kept;
    co_await openWithSubtrees(nodeIds, [&](const OpenNode& node, bool given) {
        if (given) kept.push_back(node.id);
    });
    const RowIndex rows = rowIndex();
    // What a given folder already carries is not sent twice.
    const std::unordered_set<std::string> given(nodeIds.begin(), nodeIds.end());
    std::vector<std::string> out;
    for (const std::string& id : kept) {
        bool inside = false;
        std::unordered_set<std::string> passed{id};
        const auto own = rows.find(id);
        std::string parent = own == rows.end() ? std::string() : own->second->parentId;
        while (!parent.empty() && !inside && passed.insert(parent).second) {
            const auto row = rows.find(parent);
            if (row == rows.end()) break;
            inside = given.contains(parent);
            parent = row->second->parentId;
        }
        if (!inside) out.push_back(id);
    }
    co_return out;
}

QCoro::Task<DeletionTargets> VaultTreeSelection::deleteTargets(std::vector<std::string> nodeIds) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session || !isMaster(*session)) co_return DeletionTargets{};
    co_await openAll();
    if (!current) co_return DeletionTargets{};
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return DeletionTargets{};

    DeletionTargets targets;
    std::unordered_set<std::string> folders;
    std::unordered_set<std::string> secretSet;
    std::vector<std::string> secretIds;
    FrameSlice slice;
    for (const std::string& start : nodeIds) {
        // The home root is never deleted, nor walked: what lies in it goes only when ticked.
        if (m_homeRootId == start) continue;
        std::vector<std::string> stack{start};
        while (!stack.empty()) {
            if (slice.spent()) {
                co_await slice.next();
                if (!current) co_return DeletionTargets{};
            }
            const std::string id = stack.back();
            stack.pop_back();
            const OpenNode* node = m_cache.find(id);
            if (node == nullptr) continue;
            if (node->payload->type != NodeType::folder) {
                if (secretSet.insert(id).second) secretIds.push_back(id);
                continue;
            }
            if (!folders.insert(id).second) continue;
            targets.folderIds.push_back(id);
            const auto& children = node->payload->children;
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                if (!it->archivedAt) stack.push_back(it->id);
            }
        }
    }

    // Who else can open each secret is asked once for them all: one statement reads what
    // the profiles hold. The targets are then made a batch at a time.
    constexpr std::size_t kBatch = 128;
    std::erase_if(secretIds, [&](const std::string& id) { return !m_cache.contains(id); });
    std::vector<std::vector<Profile>> access = repository->profileAccess().profilesWithAccessTo(secretIds, *session);
    access.resize(secretIds.size());
    // Each folder's path is made once: ten thousand secrets sit in a few hundred folders.
    std::unordered_map<std::string, std::string> pathOfFolder;
    const auto pathOf = [&](const std::string& folderId) -> const std::string& {
        if (const auto known = pathOfFolder.find(folderId); known != pathOfFolder.end()) return known->second;
        const auto& parents = parentIndex();
        std::vector<std::string> names;
        std::unordered_set<std::string> passed;
        std::string id = folderId;
        while (!id.empty() && id != m_homeRootId && passed.insert(id).second) {
            const OpenNode* folder = m_cache.find(id);
            if (folder == nullptr) break;
            names.push_back(folder->payload->name);
            const auto up = parents.find(id);
            id = up == parents.end() ? std::string() : up->second;
        }
        return pathOfFolder.emplace(folderId, joinedTopDown(names)).first->second;
    };
    for (std::size_t from = 0; from < secretIds.size(); from += kBatch) {
        if (slice.spent()) {
            co_await slice.next();
            if (!current) co_return DeletionTargets{};
        }
        const auto& parents = parentIndex();
        for (std::size_t i = from; i < std::min(from + kBatch, secretIds.size()); ++i) {
            const std::string& id = secretIds[i];
            const OpenNode* node = m_cache.find(id);
            if (node == nullptr) continue;
            const auto up = parents.find(id);
            targets.secrets.push_back(SecretTarget{id, node->payload->name,
                                                   up == parents.end() ? std::string() : pathOf(up->second),
                                                   std::move(access[i])});
        }
    }
    // Put in order by name on the pool, over the targets it owns.
    QCoro::Task<DeletionTargets> sorting = runOffThread([targets = std::move(targets)]() mutable {
        std::vector<std::pair<QString, std::size_t>> keys;
        keys.reserve(targets.secrets.size());
        for (std::size_t i = 0; i < targets.secrets.size(); ++i) {
            keys.emplace_back(QString::fromStdString(targets.secrets[i].title).toLower(), i);
        }
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<SecretTarget> sorted;
        sorted.reserve(keys.size());
        for (const auto& [key, index] : keys) sorted.push_back(std::move(targets.secrets[index]));
        targets.secrets = std::move(sorted);
        return std::move(targets);
    });
    DeletionTargets sorted = co_await std::move(sorting);
    if (!current) co_return DeletionTargets{};
    co_return sorted;
}

std::string VaultTreeSelection::iconOf(const std::string& nodeId) const {
    const auto& icons = derived().icons;
    const auto it = icons.find(nodeId);
    return it == icons.end() ? std::string() : it->second;
}

QCoro::Task<std::vector<FolderNode>> VaultTreeSelection::folderTree() {
    const Guard current = guard();
    co_await openAll();
    if (!current) co_return {};
    std::vector<FolderNode> list;
    std::unordered_set<std::string> listed;
    struct Frame {
        const OpenNode* folder;
        std::size_t next;
        int depth;
    };
    for (const auto& root : m_state.roots()) {
        if (root->payload->type != NodeType::folder || !listed.insert(root->id).second) continue;
        list.push_back(FolderNode{root->id, root->payload->name, "", 0});
        std::vector<Frame> stack{{root.get(), 0, 1}};
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.folder->payload->children.size()) {
                stack.pop_back();
                continue;
            }
            const ChildRef& ref = frame.folder->payload->children[frame.next++];
            if (ref.type != NodeType::folder || ref.archivedAt || !listed.insert(ref.id).second) continue;
            const int depth = frame.depth;
            list.push_back(FolderNode{ref.id, ref.name, frame.folder->id, depth});
            if (const OpenNode* child = m_cache.find(ref.id)) stack.push_back(Frame{child, 0, depth + 1});
        }
    }
    co_return list;
}

QCoro::Task<std::set<std::string>> VaultTreeSelection::foldersContaining(std::string nodeId) {
    const Guard current = guard();
    co_await openAll();
    if (!current) co_return {};
    std::set<std::string> holders;
    m_cache.forEach([&](const OpenNode& node) {
        for (const ChildRef& ref : node.payload->children) {
            if (ref.id == nodeId) holders.insert(node.id);
        }
    });
    co_return holders;
}

QCoro::Task<std::shared_ptr<const std::vector<SearchNode>>> VaultTreeSelection::searchNodes() {
    const Guard current = guard();
    // Every node is searched, not only those the first rows opened.
    co_await filledIn();
    if (!current) co_return std::make_shared<const std::vector<SearchNode>>();
    const std::uint64_t version = m_cache.version();
    if (auto kept = cacheIndex().corpus()) co_return kept;

    // The loop only takes the cached nodes (shared, in cache order); the worker makes the
    // whole corpus from them. Made on the loop, the parents, the folder paths and an entry
    // per link held the window for a third of a second at 100,000 items. Every call while
    // the cache stays as it is (each keystroke meanwhile) waits for the same job.
    if (!m_corpusJob || m_corpusJob->version != version) {
        m_corpusJob = CorpusJob{version, detail::startOnWorkers([nodes = m_cache.entries()]() mutable {
                                    return searchCorpusOf(std::exchange(nodes, {}));
                                })};
    }
    QFuture<std::shared_ptr<WorkerOutcome<Corpus>>> job = m_corpusJob->future;
    const std::shared_ptr<WorkerOutcome<Corpus>> outcome = co_await job;
    if (!current) co_return std::make_shared<const std::vector<SearchNode>>();
    if (m_corpusJob && m_corpusJob->version == version) m_corpusJob.reset();
    if (outcome->error) std::rethrow_exception(outcome->error);
    // Copied, not moved out: every wait for this job gets the same corpus.
    Corpus corpus = *outcome->value;
    // Kept only while the cache is still the one it was made over.
    if (m_cache.version() == version) cacheIndex().keepCorpus(version, corpus);
    co_return corpus;
}

}  // namespace ostrel
