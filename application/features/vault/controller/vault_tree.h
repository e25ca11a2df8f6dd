#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>
#include <QTimer>

#include <exception>

#include "application/core/async/turn_taking.h"
#include "application/data/repositories/profile_view.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/tree_edit_types.h"
#include "domain/entities/history_stamp.h"
#include "application/features/vault/controller/open_node_cache.h"
#include "application/features/vault/controller/ordered_id_set.h"
#include "application/features/vault/controller/sort_order.h"
#include "application/features/vault/controller/vault_tree_context.h"
#include "application/features/vault/controller/vault_tree_edits.h"
#include "application/features/vault/controller/vault_tree_loading.h"
#include "application/features/vault/controller/vault_tree_selection.h"
#include "application/features/vault/controller/vault_tree_services.h"
#include "application/features/vault/controller/vault_tree_state.h"
#include "common/completer.h"
#endif

namespace ostrel {

// The state behind the vault browser: the open credential's tree of folders and secrets,
// decrypted into a cache, flattened into rows with the current sort, and the selection.
// Every vault screen reads its state and reaches the repository through it.
//
// One instance serves the whole program (the plain tree); each profile tab of the
// master's vault screen has its own ProfileVaultTree. build() starts over (empty cache,
// collapsed folders, default sort) and is called again whenever the open session
// changes; work started before a build, or after dispose(), stops at its next wait
// without publishing.
//
// The tree owns its state, the cache, the expanded folders and the sort; the work on them
// is split into parts that callers reach through edits() and selection() (loading runs
// inside). The steps a profile tab takes its own way stay virtual here, and the parts go
// through the tree for them.
//
// Everything runs on the event loop. Nothing here may hold it longer than a frame on a
// vault of 10,000 items: the view is loaded and opened on the repository's worker
// pool, and walks over the whole tree run in slices that give the loop back in between.
class VaultTree : public QObject {
    Q_OBJECT

public:
    explicit VaultTree(std::shared_ptr<VaultTreeServices> services, QObject* parent = nullptr);
    ~VaultTree() override;

    const VaultTreeState& state() const { return m_state; }
    SortOrder order() const { return m_order; }
    SortGrouping grouping() const { return m_grouping; }
    // The folders shown open.
    const OrderedIdSet& expanded() const { return m_expanded; }
    // A profile tab of the master's vault screen rather than the open credential's tree.
    virtual bool isProfileTab() const { return false; }

    // ---- Loading ----

    // Starts over: clears the cache and the expanded folders, returns to manual order
    // without grouping, and, when a session is open, publishes the loading state and
    // loads on the next turn of the event loop. Returns the state it published.
    VaultTreeState build();
    // Completes when the load started by the last build has published (at once when none
    // is under way).
    QCoro::Task<void> loaded();
    // Completes when the nodes the first rows after an unlock left unopened are in the
    // cache, or their opening has stopped (at once when none is under way). Those who had
    // to wait go on a turn of the loop each, in the order they asked.
    QCoro::Task<void> filledIn();
    // Clears the cache and loads the tree again; the expanded folders and the sort stay.
    // A profile tab builds itself again instead.
    virtual QCoro::Task<void> reload();
    // Through the operation queue: when a session is open, clears the cache and loads the
    // tree again. The sync engine calls it after it has applied a peer's changes.
    QCoro::Task<void> reloadAfterSync();
    // Decrypts every node reachable from the roots into the cache; publishes nothing.
    QCoro::Task<void> openAll();
    // Drops everything, keys included; later work stops without publishing.
    void dispose();

    // ---- Expanding, revealing, sorting ----

    QCoro::Task<void> toggle(TreeRow row);
    // Expands the node's ancestors and the node and marks it as the row to scroll to.
    void reveal(const std::string& nodeId);
    void revealHandled();
    QCoro::Task<void> setSort(std::optional<SortOrder> order, std::optional<SortGrouping> grouping);

    // The cached node of that id, or nullptr; its key lives as long as the cache entry.
    std::shared_ptr<const OpenNode> opened(const std::string& nodeId) const { return m_cache.shared(nodeId); }

    // ---- Its parts ----

    // The edits of the vault tree's nodes.
    VaultTreeEdits& edits() { return m_edits; }
    const VaultTreeEdits& edits() const { return m_edits; }

    // The selection, and the questions other screens ask of the tree.
    VaultTreeSelection& selection() { return m_selection; }
    const VaultTreeSelection& selection() const { return m_selection; }

signals:
    // After every publication of a new state.
    void changed();
    // After the tree granted items to a profile or took them from one. Taking them away
    // re-keys them: whoever else caches them (the program-wide tree, when this is a
    // profile tab) reopens or reloads them.
    void accessChanged();

protected:
    using Guard = VaultTreeGuard;
    Guard guard() { return Guard(this, m_generation); }
    friend class VaultTreeGuard;
    friend class VaultTreeUnit;
    friend class VaultTreeEdits;

    // The open session, or null (also once the held session has been destroyed).
    std::shared_ptr<const crypto::VaultSession> openSession() const;
    static bool isMaster(const crypto::VaultSession& session) { return session.payload().isMaster; }
    // The master's own tree, or no session: the expanded home root gets no row.
    bool isMasterView() const;

    // The view the tree shows: the session's own, or for a profile tab the master's view
    // of the profile.
    virtual QCoro::Task<ProfileView> fetchView(std::shared_ptr<const crypto::VaultSession> session,
                                               std::shared_ptr<VaultRepository> repository);
    // How a node is created and a folder deleted: the edits run these, and a profile tab
    // does both its own way.
    virtual QCoro::Task<CreateResult> create(std::string name, std::string parentId, crypto::NodeType type,
                                             NewNodeContent content);
    virtual QCoro::Task<void> deleteFolder(std::string nodeId, std::string parentId);

    std::vector<TreeRow> flatten(const VaultTreeState::Roots& roots) const;
    void publish(VaultTreeState state);

    // Runs the step after every step queued before it has finished, whether that one
    // succeeded or failed, and passes on the step's own result or failure.
    template <class T>
    QCoro::Task<T> serialized(std::function<QCoro::Task<T>()> step);

    // The repository, or the failure of getting it.
    QCoro::Task<std::shared_ptr<VaultRepository>> repository();
    // Who makes a change now; none without a session.
    std::optional<domain::HistoryStamp> stamp() const;
    // The node as stored, opened through this credential's own grant; none when it has
    // no key for it or the row is gone.
    static std::optional<OpenNode> stored(VaultRepository& repository, const crypto::VaultSession& session,
                                          const std::string& nodeId);

    OpenNodeCache m_cache;
    OrderedIdSet m_expanded;
    std::optional<std::string> m_homeRootId;

private:
    std::shared_ptr<VaultTreeServices> m_services;
    VaultTreeState m_state;
    SortOrder m_order = SortOrder::manual;
    SortGrouping m_grouping = SortGrouping::none;
    std::uint64_t m_generation = 0;
    bool m_disposed = false;
    // Completed when the load of the current build has published.
    Completer<bool> m_loaded = Completer<bool>::completedWith(true);
    // Completed when the fill-in behind the first rows has finished or stopped.
    Completer<bool> m_filled = Completer<bool>::completedWith(true);
    // Whoever waited for the fill-in goes on through this, a turn each.
    TurnTaking m_afterFill;
    // Completed when the last queued step has finished; never fails.
    Completer<bool> m_queueTail = Completer<bool>::completedWith(true);

    // The units the tree's work is split into, sharing its state through the context.
    TreeCacheIndex m_index{m_cache};
    VaultTreeContext m_context{*this, m_services, m_state, m_cache, m_index, m_expanded, m_homeRootId, m_order, m_filled, m_loaded};
    VaultTreeSelection m_selection{m_context};
    VaultTreeEdits m_edits{m_context};
    VaultTreeLoading m_loading{m_context};
};

#ifndef Q_MOC_RUN
template <class T>
QCoro::Task<T> VaultTree::serialized(std::function<QCoro::Task<T>()> step) {
    Completer<bool> previous = m_queueTail;
    Completer<bool> mine;
    m_queueTail = mine;
    co_await previous;
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        QCoro::Task<T> running = step();
        result.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    // The next step starts on a later turn of the loop, not on this one's stack.
    QTimer::singleShot(0, [mine]() mutable { mine.complete(true); });
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

template <class T>
QCoro::Task<T> VaultTreeUnit::serialized(std::function<QCoro::Task<T>()> step) {
    return m_tree.serialized<T>(std::move(step));
}
#endif

}  // namespace ostrel
