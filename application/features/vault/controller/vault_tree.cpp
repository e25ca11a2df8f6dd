#include "application/features/vault/controller/vault_tree.h"

#include <QTimer>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "application/core/memory/quiet_memory_return.h"
#include "application/data/repositories/off_thread.h"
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
    m_filled.complete(false);
    // A lock lets go of the tree (its cache, the search corpus made over it) only once the
    // screens holding it are gone, well after the session's own return of freed memory: a
    // 100,000-item vault left the lock screen 60 MB larger until the next. One more return
    // once the loop has been quiet, after these members are freed.
    returnFreedMemoryWhenQuiet();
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
    m_cache.clearOffLoop();
    m_expanded.clear();
    m_homeRootId.reset();
    m_order = SortOrder::manual;
    m_grouping = SortGrouping::none;
    m_loaded.complete(true);
    m_filled.complete(false);
    if (!openSession()) {
        publish(VaultTreeState::empty());
        return m_state;
    }
    m_loaded = Completer<bool>();
    publish(VaultTreeState::loadingState());
    // The vault's rows start being read now, not on the load's own turn: whoever built the
    // tree (the vault page, as the unlock's route shows it) goes on building for a frame
    // or more, and the first rows waited for that before the workers had begun.
    if (!isProfileTab()) detach(this, m_loading.startReading(guard()));
    // The load runs after build has returned, so whoever built the tree sees the
    // loading state first.
    QTimer::singleShot(0, this, [this, current = guard()] {
        if (current) detach(this, m_loading.load(current));
    });
    return m_state;
}

QCoro::Task<void> VaultTree::loaded() {
    Completer<bool> pending = m_loaded;
    co_await pending;
}

QCoro::Task<void> VaultTree::filledIn() {
    Completer<bool> pending = m_filled;
    if (pending.isCompleted()) co_return;
    co_await pending;
    // Those who waited for the whole tree (a search's corpus, the row values, openAll) go
    // on a turn each: resumed together at 100,000 items, their first steps held the loop
    // for over 20 ms in one turn.
    co_await m_afterFill.nextTurn();
}

QCoro::Task<ProfileView> VaultTree::fetchView(std::shared_ptr<const VaultSession> session,
                                              std::shared_ptr<VaultRepository> repository) {
    // Read on the loop a page at a time, opened and assembled on the worker pool.
    QCoro::Task<ProfileView> loading = repository->reads().loadProfileView(*session);
    co_return co_await std::move(loading);
}

QCoro::Task<void> VaultTree::reload() {
    // After the fill-in, which would otherwise put the old picture into the new cache.
    co_await filledIn();
    m_cache.clearOffLoop();
    co_await m_loading.buildTree();
}

QCoro::Task<void> VaultTree::reloadAfterSync() {
    const Guard current = guard();
    std::function<QCoro::Task<bool>()> step = [this, current]() -> QCoro::Task<bool> {
        if (!current || !openSession()) co_return false;
        co_await filledIn();
        if (!current || !openSession()) co_return false;
        m_cache.clearOffLoop();
        co_await m_loading.buildTree();
        co_return true;
    };
    QCoro::Task<bool> queued = serialized<bool>(std::move(step));
    co_await std::move(queued);
}

QCoro::Task<void> VaultTree::openAll() {
    const Guard current = guard();
    // What the fill-in is opening on the pool is not opened again here, one by one.
    co_await filledIn();
    const auto session = openSession();
    if (!current || !session) co_return;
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
            if (frame.next == frame.folder->payload->children.size()) {
                stack.pop_back();
                continue;
            }
            const ChildRef ref = frame.folder->payload->children[frame.next++];
            std::shared_ptr<const OpenNode> child = m_cache.shared(ref.id);
            if (!child) {
                std::optional<OpenNode> openedChild;
                try {
                    openedChild = repository->reads().openChild(ref, *session);
                } catch (const std::exception&) {
                    // Unopenable now (closed session, unreadable row): skipped as if ungranted.
                }
                if (!openedChild) continue;
                child = m_cache.put(std::move(*openedChild));
            }
            if (child->payload->type == NodeType::folder && walked.insert(child->id).second) {
                stack.push_back(Frame{std::move(child), 0});
            }
        }
    }
}

void VaultTree::dispose() {
    m_disposed = true;
    m_cache.clear();
    m_loaded.complete(true);
    m_filled.complete(false);
}

// ---- Expanding, revealing, sorting ----

QCoro::Task<void> VaultTree::toggle(TreeRow row) {
    const Guard current = guard();
    const std::string id = row.ref.id;
    if (!m_expanded.contains(id) && !m_filled.isCompleted()) {
        // Rows of children the fill-in has not cached yet would sort and count as empty.
        const OpenNode* folder = m_cache.find(id);
        const bool childrenCached =
            folder != nullptr && std::all_of(folder->payload->children.begin(), folder->payload->children.end(),
                                             [&](const ChildRef& ref) { return m_cache.contains(ref.id); });
        if (!childrenCached) {
            co_await filledIn();
            if (!current) co_return;
        }
    }
    if (!m_expanded.erase(id)) {
        if (!m_cache.contains(id)) {
            const auto session = openSession();
            if (!session || !m_cache.contains(row.parentId)) co_return;
            QCoro::Task<std::shared_ptr<VaultRepository>> gettingRepository = m_services->repository();
            std::shared_ptr<VaultRepository> repository = co_await std::move(gettingRepository);
            if (!current) co_return;
            std::optional<OpenNode> node = repository->reads().openChild(row.ref, *session);
            if (!node) co_return;
            m_cache.put(std::move(*node));
        }
        m_expanded.insert(id);
    }
    publish(m_state.copyWith({.rows = flatten(m_state.roots())}));
}


void VaultTree::reveal(const std::string& nodeId) {
    const auto& parents = m_index.parentIndex();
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

// ---- The steps a profile tab takes its own way ----

QCoro::Task<CreateResult> VaultTree::create(std::string name, std::string parentId, NodeType type,
                                            NewNodeContent content) {
    return m_edits.createInPlainTree(std::move(name), std::move(parentId), type, std::move(content));
}

QCoro::Task<void> VaultTree::deleteFolder(std::string nodeId, std::string parentId) {
    return m_edits.deleteFolderInPlainTree(std::move(nodeId), std::move(parentId));
}

}  // namespace ostrel
