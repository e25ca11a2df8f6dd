#include "application/features/vault/controller/vault_tree.h"

#include <QTimer>

#include <unordered_map>
#include <unordered_set>

#include "application/core/async/detach.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/frame_slice.h"
#include "application/features/vault/controller/tree_layout.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::NodeType;
using crypto::VaultSession;

VaultTree::VaultTree(std::shared_ptr<VaultTreeServices> services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

VaultTree::~VaultTree() {
    // Waiters on a load that will never publish now go on.
    m_loaded.complete(true);
}

std::shared_ptr<const VaultSession> VaultTree::openSession() const {
    std::shared_ptr<const VaultSession> session = m_services->session();
    if (!session || session->isDestroyed()) return nullptr;
    return session;
}

bool VaultTree::isMasterView() const {
    if (isProfileTab()) return false;
    const auto session = openSession();
    return !session || isMaster(*session);
}

void VaultTree::publish(VaultTreeState state) {
    m_state = std::move(state);
    emit changed();
}

std::vector<TreeRow> VaultTree::flatten(const VaultTreeState::Roots& roots) const {
    return flattenTree(TreeLayout{roots, m_cache, m_expanded, m_homeRootId, isMasterView(), m_order, m_grouping});
}

// ---- Loading ----

VaultTreeState VaultTree::build() {
    ++m_generation;
    m_cache.clear();
    m_expanded.clear();
    m_homeRootId.reset();
    m_order = SortOrder::manual;
    m_grouping = SortGrouping::none;
    m_loaded.complete(true);
    if (!openSession()) {
        publish(VaultTreeState::empty());
        return m_state;
    }
    m_loaded = Completer<bool>();
    publish(VaultTreeState::loadingState());
    // The load runs after build has returned, so whoever built the tree sees the
    // loading state first.
    QTimer::singleShot(0, this, [this, current = guard()] {
        if (current) detach(this, load(current));
    });
    return m_state;
}

QCoro::Task<void> VaultTree::loaded() {
    Completer<bool> pending = m_loaded;
    co_await pending;
}

QCoro::Task<void> VaultTree::load(Guard current) {
    const auto session = openSession();
    if (session) co_await buildTree();
    if (!current) co_return;
    m_loaded.complete(true);
    if (!session || isProfileTab() || m_state.error()) co_return;
    startRepairs(session);
}

QCoro::Task<ProfileView> VaultTree::fetchView(std::shared_ptr<const VaultSession> session,
                                              std::shared_ptr<VaultRepository> repository) {
    // Read on the loop a page at a time, opened and assembled on the worker pool.
    QCoro::Task<ProfileView> loading = repository->loadProfileView(*session);
    co_return co_await std::move(loading);
}

QCoro::Task<void> VaultTree::buildTree() {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    try {
        QCoro::Task<std::shared_ptr<VaultRepository>> gettingRepository = m_services->repository();
        std::shared_ptr<VaultRepository> repository = co_await std::move(gettingRepository);
        if (!current) co_return;
        QCoro::Task<ProfileView> fetching = fetchView(session, repository);
        ProfileView view = co_await std::move(fetching);
        if (!current) co_return;

        std::vector<std::string> folderIds;
        for (const OpenNode& node : view.nodes()) {
            if (node.payload.type == NodeType::folder) folderIds.push_back(node.id);
        }
        // The view is ours alone and is dropped below: its nodes move into the cache
        // instead of being copied, keys included. A large view goes in over several
        // turns of the loop.
        FrameSlice slice;
        for (const OpenNode& node : view.nodes()) {
            if (slice.spent()) {
                co_await slice.next();
                if (!current) co_return;
            }
            m_cache.put(std::move(const_cast<OpenNode&>(node)));
        }
        VaultTreeState::Roots roots;
        roots.reserve(view.rootIds().size());
        for (const std::string& id : view.rootIds()) {
            if (auto root = m_cache.shared(id)) roots.push_back(std::move(root));
        }

        if (isProfileTab()) {
            m_homeRootId.reset();
        } else if (isMaster(*session)) {
            m_homeRootId = chooseHomeRoot(true, roots);
            if (m_homeRootId) m_expanded.insert(*m_homeRootId);
        } else {
            m_homeRootId = chooseHomeRoot(false, roots);
            for (const std::string& id : folderIds) m_expanded.insert(id);
        }
        std::vector<TreeRow> rows = flatten(roots);
        publish(VaultTreeState::loaded(std::move(rows), std::move(roots), m_homeRootId));
    } catch (const std::exception& error) {
        if (current) publish(VaultTreeState::failed(error.what()));
    }
}

QCoro::Task<void> VaultTree::reload() {
    m_cache.clear();
    co_await buildTree();
}

QCoro::Task<void> VaultTree::reloadAfterSync() {
    const Guard current = guard();
    std::function<QCoro::Task<bool>()> step = [this, current]() -> QCoro::Task<bool> {
        if (!current || !openSession()) co_return false;
        m_cache.clear();
        co_await buildTree();
        co_return true;
    };
    QCoro::Task<bool> queued = serialized<bool>(std::move(step));
    co_await std::move(queued);
}

void VaultTree::startRepairs(std::shared_ptr<const VaultSession> session) {
    // On a later turn of the loop, so the first rows are painted before the repairs read
    // the whole vault.
    QTimer::singleShot(0, this, [this, current = guard(), session = std::move(session)] {
        if (current) detach(this, repair(current, session));
    });
}

QCoro::Task<void> VaultTree::repair(Guard current, std::shared_ptr<const VaultSession> session) {
    // Repairs of a plain tree after its first load. They change stored rows only; a
    // failure is left for the next load to try again and never reaches the user.
    try {
        QCoro::Task<std::shared_ptr<VaultRepository>> gettingRepository = m_services->repository();
        std::shared_ptr<VaultRepository> repository = co_await std::move(gettingRepository);
        if (!current || session->isDestroyed()) co_return;
        int repaired = 0;
        if (isMaster(*session)) {
            try {
                repository->ensureAuthority(*session);
            } catch (const std::exception&) {
            }
            repaired = repository->purgeLocallyUnopenable(*session);
        } else {
            repaired = repository->repairMasterGrantsFromProfile(*session);
        }
        if (repaired > 0 && current) {
            QCoro::Task<void> syncing = m_services->syncNow();
            co_await std::move(syncing);
        }
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> VaultTree::openAll() {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    QCoro::Task<std::shared_ptr<VaultRepository>> gettingRepository = m_services->repository();
    std::shared_ptr<VaultRepository> repository = co_await std::move(gettingRepository);
    if (!current) co_return;

    // Depth first over the stored child lists, each folder once. The frames hold their
    // folder, so a reload meanwhile cannot pull a list from under the walk.
    struct Frame {
        std::shared_ptr<const OpenNode> folder;
        std::size_t next = 0;
    };
    std::unordered_set<std::string> walked;
    std::vector<Frame> stack;
    FrameSlice slice;
    const VaultTreeState::Roots roots = m_state.roots();
    for (const auto& root : roots) {
        if (!walked.insert(root->id).second) continue;
        stack.push_back(Frame{root, 0});
        while (!stack.empty()) {
            if (slice.spent()) {
                co_await slice.next();
                if (!current || openSession() != session) co_return;
            }
            Frame& frame = stack.back();
            if (frame.next == frame.folder->payload.children.size()) {
                stack.pop_back();
                continue;
            }
            const ChildRef ref = frame.folder->payload.children[frame.next++];
            std::shared_ptr<const OpenNode> child = m_cache.shared(ref.id);
            if (!child) {
                std::optional<OpenNode> openedChild;
                try {
                    openedChild = repository->openChild(ref, *session);
                } catch (const std::exception&) {
                }
                if (!openedChild) continue;
                child = m_cache.put(std::move(*openedChild));
            }
            if (child->payload.type == NodeType::folder && walked.insert(child->id).second) {
                stack.push_back(Frame{std::move(child), 0});
            }
        }
    }
}

void VaultTree::dispose() {
    m_disposed = true;
    m_cache.clear();
    m_loaded.complete(true);
}

// ---- Expanding, revealing, sorting ----

QCoro::Task<void> VaultTree::toggle(TreeRow row) {
    const Guard current = guard();
    const std::string id = row.ref.id;
    if (!m_expanded.erase(id)) {
        if (!m_cache.contains(id)) {
            const auto session = openSession();
            if (!session || !m_cache.contains(row.parentId)) co_return;
            QCoro::Task<std::shared_ptr<VaultRepository>> gettingRepository = m_services->repository();
            std::shared_ptr<VaultRepository> repository = co_await std::move(gettingRepository);
            if (!current) co_return;
            std::optional<OpenNode> node = repository->openChild(row.ref, *session);
            if (!node) co_return;
            m_cache.put(std::move(*node));
        }
        m_expanded.insert(id);
    }
    publish(m_state.copyWith({.rows = flatten(m_state.roots())}));
}


void VaultTree::reveal(const std::string& nodeId) {
    const auto& parents = parentIndex();
    std::unordered_set<std::string> passed{nodeId};
    for (auto it = parents.find(nodeId); it != parents.end(); it = parents.find(it->second)) {
        if (!passed.insert(it->second).second) break;
        m_expanded.insert(it->second);
    }
    m_expanded.insert(nodeId);
    publish(m_state.copyWith({.rows = flatten(m_state.roots()), .loading = false, .revealTarget = nodeId}));
}

void VaultTree::revealHandled() {
    if (!m_state.revealTarget()) return;
    publish(m_state.copyWith({.clearReveal = true}));
}

QCoro::Task<void> VaultTree::setSort(std::optional<SortOrder> order, std::optional<SortGrouping> grouping) {
    const Guard current = guard();
    if (order) m_order = *order;
    if (grouping) m_grouping = *grouping;
    if (m_order == SortOrder::recentlyUsed || m_order == SortOrder::dateAdded) {
        // The times of nodes not decrypted yet would count as 0.
        co_await openAll();
        if (!current) co_return;
    }
    publish(m_state.copyWith({.rows = flatten(m_state.roots()), .loading = false}));
}

}  // namespace ostrel
