#include "application/features/vault/controller/vault_tree.h"

#include <QTimer>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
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

QCoro::Task<void> VaultTree::filledIn() {
    Completer<bool> pending = m_filled;
    co_await pending;
}

QCoro::Task<void> VaultTree::load(Guard current) {
    const auto session = openSession();
    if (session) co_await buildTree();
    if (!current) co_return;
    m_loaded.complete(true);
    if (!session || isProfileTab() || m_state.error()) co_return;
    // The repairs read the whole vault in place. Before the fill-in is done they would
    // open on the loop, in one go, what it opens on the pool, and its work would be
    // thrown away; when it stopped (a lock, a failed read) the next load repairs.
    Completer<bool> filling = m_filled;
    const bool filled = co_await filling;
    if (!filled || !current || openSession() != session) co_return;
    startRepairs(session);
}

QCoro::Task<ProfileView> VaultTree::fetchView(std::shared_ptr<const VaultSession> session,
                                              std::shared_ptr<VaultRepository> repository) {
    // Read on the loop a page at a time, opened and assembled on the worker pool.
    QCoro::Task<ProfileView> loading = repository->reads().loadProfileView(*session);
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
        // Right after an unlock the master's own tree shows its rows before the secrets
        // inside folders are opened: the rows need only the folders, whose child lists
        // name and place every secret, and the top-level nodes; the rest is opened behind
        // them. A profile session opens with every folder expanded and a reload finds
        // the model warm: both load whole.
        const bool firstView = !isProfileTab() && isMaster(*session) && repository->reads().readModelCold(*session);
        QCoro::Task<ProfileView> fetching =
            firstView ? repository->reads().loadFirstView(*session) : fetchView(session, repository);
        ProfileView view = co_await std::move(fetching);
        if (!current) co_return;

        const std::vector<std::string> rootIds = view.rootIds();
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
        // The rows are made and published on a turn of their own, not after the last slice
        // of the walk; the emptied view (ten thousand moved-from nodes and its index) is
        // dropped on the pool.
        static_cast<void>(freeOnPool(std::move(view)));
        co_await slice.next();
        if (!current) co_return;
        VaultTreeState::Roots roots;
        roots.reserve(rootIds.size());
        for (const std::string& id : rootIds) {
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
        if (firstView) {
            // Set before publishing: whoever reacts to the rows waits for the rest.
            m_filled = Completer<bool>();
            detach(this, fillIn(current, session, std::move(repository), m_filled));
        }
        publish(VaultTreeState::loaded(std::move(rows), std::move(roots), m_homeRootId));
    } catch (const std::exception& error) {
        if (current) publish(VaultTreeState::failed(error.what()));
    }
}

QCoro::Task<void> VaultTree::fillIn(Guard current, std::shared_ptr<const VaultSession> session,
                                    std::shared_ptr<VaultRepository> repository, Completer<bool> done) {
    // Waiters (openAll, the repairs) go on once this has finished, whichever way.
    struct Finish {
        Completer<bool> done;
        bool filled = false;
        ~Finish() { done.complete(filled); }
    } finish{std::move(done)};
    const auto stillOurs = [&] { return current && openSession() == session; };
    try {
        // The grants were opened for the first view: only the payloads left are opened.
        QCoro::Task<ProfileView> loading = repository->reads().loadProfileView(*session);
        ProfileView view = co_await std::move(loading);
        if (!stillOurs()) co_return;

        // Only what the cache lacks goes in: an entry there is the first view's or newer
        // (an edit made meanwhile). Removals wait for the fill-in (through openAll).
        std::unordered_set<std::string> added;
        FrameSlice slice;
        for (const OpenNode& node : view.nodes()) {
            if (slice.spent()) {
                co_await slice.next();
                if (!stillOurs()) co_return;
            }
            if (m_cache.contains(node.id)) {
                // The view is dropped on the pool: no key of it goes there live.
                const_cast<OpenNode&>(node).key.destroy();
                continue;
            }
            added.insert(node.id);
            m_cache.put(std::move(const_cast<OpenNode&>(node)));
        }
        // Publishing and dropping the view (thousands of emptied nodes) on a turn of
        // their own, not after the last slice of the walk.
        co_await slice.next();
        if (!stillOurs()) co_return;
        // The first rows placed every secret inside a folder before its payload was open,
        // the archived and the registries too: only the payload tells. The whole view
        // leaves those out, so a link the cache still has no node for names one of them
        // (a secret deleted on another device before this one joined stayed listed here
        // until the next reload).
        dropCachedLinks([this](const ChildRef& ref) { return !m_cache.contains(ref.id); });
        // A node placed under a folder this credential cannot see is a root of the whole
        // view, but was left out of the first.
        VaultTreeState::Roots roots = refreshedRoots();
        for (const std::string& id : view.rootIds()) {
            if (!added.contains(id)) continue;
            if (auto root = m_cache.shared(id)) roots.push_back(std::move(root));
        }
        std::vector<TreeRow> rows = flatten(roots);
        publish(m_state.withRoots(std::move(roots)).copyWith({.rows = std::move(rows)}));
        finish.filled = true;
        // The emptied view (ten thousand moved-from nodes and its index) and the ids added
        // are freed on the pool: here they held the loop for several milliseconds.
        static_cast<void>(freeOnPool(std::move(view), std::move(added)));
    } catch (const std::exception&) {
        // Closed meanwhile, or the read failed: the nodes not cached are opened one at a
        // time when asked for, and the next load tries again.
    }
}

QCoro::Task<void> VaultTree::reload() {
    // After the fill-in, which would otherwise put the old picture into the new cache.
    co_await filledIn();
    m_cache.clearOffLoop();
    co_await buildTree();
}

QCoro::Task<void> VaultTree::reloadAfterSync() {
    const Guard current = guard();
    std::function<QCoro::Task<bool>()> step = [this, current]() -> QCoro::Task<bool> {
        if (!current || !openSession()) co_return false;
        co_await filledIn();
        if (!current || !openSession()) co_return false;
        m_cache.clearOffLoop();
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
                repository->authority().ensureAuthority(*session);
            } catch (const std::exception&) {
                qCWarning(lcVault, "making sure the master holds authority over the vault failed");
            }
            repaired = repository->merge().purgeLocallyUnopenable(*session);
        } else {
            repaired = repository->merge().repairMasterGrantsFromProfile(*session);
        }
        if (repaired > 0 && current) {
            QCoro::Task<void> syncing = m_services->syncNow();
            co_await std::move(syncing);
        }
    } catch (const std::exception&) {
        qCWarning(lcVault, "repairing the grants of the opened vault failed");
    }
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
            if (frame.next == frame.folder->payload.children.size()) {
                stack.pop_back();
                continue;
            }
            const ChildRef ref = frame.folder->payload.children[frame.next++];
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
            folder != nullptr && std::all_of(folder->payload.children.begin(), folder->payload.children.end(),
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
