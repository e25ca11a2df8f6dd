// Loading the vault tree: the view read into the cache and published, the fill-in behind
// the first rows after an unlock, and the repairs of a plain tree after its first load.
#include "application/features/vault/controller/vault_tree_loading.h"

#include <QTimer>

#include <string_view>
#include <unordered_set>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "application/core/memory/quiet_memory_return.h"
#include "application/data/repositories/off_thread.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/frame_slice.h"
#include "application/features/vault/controller/tree_layout.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/theme/motion_hold.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::NodeType;
using crypto::VaultSession;

QCoro::Task<void> VaultTreeLoading::load(Guard current) {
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

QCoro::Task<void> VaultTreeLoading::startReading(Guard current) {
    const auto session = openSession();
    if (!session || !isMaster(*session)) co_return;
    try {
        QCoro::Task<std::shared_ptr<VaultRepository>> gettingRepository = m_services->repository();
        std::shared_ptr<VaultRepository> repository = co_await std::move(gettingRepository);
        if (!current || openSession() != session || !repository->reads().readModelCold(*session)) co_return;
        // The same read the first view asks for (its secrets left unopened), so that the
        // load's own folds into this one instead of reading the vault a second time.
        QCoro::Task<void> reading = repository->reads().refreshReadModel(*session, RefreshFor::firstView);
        co_await std::move(reading);
    } catch (const std::exception&) {
        // Nothing to report from here: the load asks for the same read and reports its failure.
    }
}

QCoro::Task<void> VaultTreeLoading::buildTree() {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    // The window's ambient motion stands still until the first rows are out: under the
    // route's fade each of its frames repainted the whole page, and the loop spent on them
    // what it needed to take the rows in. Let go however this ends.
    const MotionHold::Handle still =
        !isProfileTab() && m_state.loading() ? MotionHold::instance().hold() : MotionHold::Handle();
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
            if (node.payload->type == NodeType::folder) folderIds.push_back(node.id);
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
        } else {
            chooseHomeAndOpenFolders(isMaster(*session), roots, folderIds);
        }
        std::vector<TreeRow> rows = flatten(roots);
        if (firstView) {
            // Set before publishing: whoever reacts to the rows waits for the rest.
            m_filled = Completer<bool>();
            detach(&m_tree, fillIn(current, session, std::move(repository), m_filled));
        }
        publish(VaultTreeState::loaded(std::move(rows), std::move(roots), m_homeRootId));
    } catch (const std::exception& error) {
        if (current) publish(VaultTreeState::failed(error.what()));
    }
}

QCoro::Task<void> VaultTreeLoading::fillIn(Guard current, std::shared_ptr<const VaultSession> session,
                                    std::shared_ptr<VaultRepository> repository, Completer<bool> done) {
    // Waiters (openAll, the repairs) go on once this has finished, whichever way.
    struct Finish {
        Completer<bool> done;
        bool filled = false;
        ~Finish() { done.complete(filled); }
    } finish{std::move(done)};
    const auto stillOurs = [&] { return current && openSession() == session; };
    try {
        // The first rows are published on the turn this starts on; the read behind them
        // starts on the next. Taking the model's entries for it held the loop 5-8 ms at
        // 100,000 items, and on top of the publish that made the longest turn of the unlock.
        FrameSlice nextTurn;
        co_await nextTurn.next();
        if (!stillOurs()) co_return;
        // The grants were opened for the first view: only the payloads left are opened.
        QCoro::Task<ProfileView> loading = repository->reads().loadProfileView(*session);
        ProfileView view = co_await std::move(loading);
        if (!stillOurs()) co_return;

        // Only what the cache lacks goes in: an entry there is the first view's or newer
        // (an edit made meanwhile). Removals wait for the fill-in (through openAll). Of what
        // goes in, only the top-level nodes are noted (a set of ten thousand copied ids
        // cost the loop an allocation per node).
        const std::unordered_set<std::string_view> viewRoots(view.rootIds().begin(), view.rootIds().end());
        std::unordered_set<std::string> addedRoots;
        m_cache.reserve(m_cache.size() + view.nodes().size());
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
            if (viewRoots.contains(node.id)) addedRoots.insert(node.id);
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
        // until the next reload). Ten thousand links looked up at once held the loop for
        // 2-18 ms: a folder at a time, in slices.
        const auto uncached = [this](const ChildRef& ref) { return !m_cache.contains(ref.id); };
        for (const std::string& parentId : cachedParents()) {
            if (slice.spent()) {
                co_await slice.next();
                if (!stillOurs()) co_return;
            }
            dropCachedLinksOf(parentId, uncached);
        }
        // The rows are made on a turn of their own, not after the last slice of the walk.
        co_await slice.next();
        if (!stillOurs()) co_return;
        // A node placed under a folder this credential cannot see is a root of the whole
        // view, but was left out of the first.
        VaultTreeState::Roots roots = refreshedRoots();
        for (const std::string& id : view.rootIds()) {
            if (!addedRoots.contains(id)) continue;
            if (auto root = m_cache.shared(id)) roots.push_back(std::move(root));
        }
        std::vector<TreeRow> rows = flatten(roots);
        // The first rows placed every row the open folders show, so the rows mostly come
        // out as they are. Those keep their list, and nothing that follows the rows (the
        // list's model, the row values) makes them again: at 100,000 items that held the
        // loop 6-15 ms here for nothing.
        if (rows == m_state.rows()) {
            publish(m_state.withRoots(std::move(roots)));
            static_cast<void>(freeOnPool(std::move(rows)));
        } else {
            publish(m_state.withRoots(std::move(roots)).copyWith({.rows = std::move(rows)}));
        }
        finish.filled = true;
        // The emptied view (ten thousand moved-from nodes and its index) is freed on the
        // pool: here it held the loop for several milliseconds.
        static_cast<void>(freeOnPool(std::move(view)));
        // Opening the whole vault on the workers left their heaps holding as much again in
        // rows, parsed text and emptied views, freed by now or soon: handed back once the
        // pool is done with them.
        returnFreedMemoryWhenQuiet();
    } catch (const std::exception&) {
        // Closed meanwhile, or the read failed: the nodes not cached are opened one at a
        // time when asked for, and the next load tries again.
    }
}

void VaultTreeLoading::startRepairs(std::shared_ptr<const VaultSession> session) {
    // Once the window has settled after the whole tree is out.
    QTimer::singleShot(kRepairDelay, &m_tree, [this, current = guard(), session = std::move(session)] {
        if (current) detach(&m_tree, repair(current, session));
    });
}

QCoro::Task<void> VaultTreeLoading::repair(Guard current, std::shared_ptr<const VaultSession> session) {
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
            repaired = repository->repairs().purgeLocallyUnopenable(*session);
        } else {
            repaired = repository->repairs().repairMasterGrantsFromProfile(*session);
        }
        if (repaired > 0 && current) {
            QCoro::Task<void> syncing = m_services->syncNow();
            co_await std::move(syncing);
        }
    } catch (const std::exception&) {
        qCWarning(lcVault, "repairing the grants of the opened vault failed");
    }
}

}  // namespace ostrel
