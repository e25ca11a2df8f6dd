#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QFuture>
#include <qcoro/qcorotask.h>

#include "application/data/database/read_connection.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/grant_cache_writer.h"
#include "application/data/repositories/profile_view.h"
#include "application/data/repositories/refresh_rule.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/stored_tree_index.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"

class QThreadPool;

namespace ostrel {

class OstrelDatabase;

// What each open session has opened of the vault (its read model, kept between
// operations) and how it is kept up to date: in place, or (the Task forms) read off the
// loop a part at a time, opened on the worker pool over owned copies and taken in on the
// loop in one swap. The jobs over a model are its session's leases: closeSession stops and
// joins them before any key the model holds is destroyed. Who waits for a refresh decides
// how it runs (RefreshRule).
class SessionReadModels {
public:
    // Assembles a view of the entries on a worker; the first view's is assembled right after
    // its rows are read, on the worker that read them.
    using ViewAssembler =
        std::function<std::shared_ptr<ProfileView>(const std::vector<OpenedGrantPtr>&, const std::atomic<bool>*)>;

    // A credential's read model and the jobs running over it (their leases).
    struct SessionReads {
        explicit SessionReads(std::string credentialId) : model(std::move(credentialId)) {}
        SessionReadModel model;
        // The connections its refreshes read the rows through, off the loop, a part of the
        // rows each; closed with the session, after the jobs that read through them have
        // stopped.
        std::vector<std::shared_ptr<ReadConnection>> readers;
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
        std::vector<QFuture<void>> jobs;
        // Built over the model on demand; valid while the model's version is its own.
        std::shared_ptr<const StoredTreeIndex> treeIndex;
        // Finishes once the refresh under way has taken its result in (or failed); a
        // refresh asked for meanwhile waits for it rather than reading and opening every
        // row a second time beside it.
        QFuture<void> refreshing;
        // The change count at which a refresh that left the unshown nodes unopened was taken
        // in: the rows as they stood then are all placed.
        std::int64_t placedAt = -1;
        // Grant cache entries held back (RefreshRule::holdsOwnEntries), written with the
        // next ones.
        std::vector<grant_cache::Entry> toCache;
        // Syncs waiting for the refresh under way to end: the refresh that starts next
        // serves them too, so it runs at the loop's priority.
        int syncsWaiting = 0;
        // The first view, assembled on the worker that read the rows, right after them: the
        // rows wait for neither a turn of the loop nor another job to have it. Good while
        // the model stands at `firstViewOf`; taken once, and let go by the next refresh.
        std::shared_ptr<ProfileView> firstView;
        std::uint64_t firstViewOf = 0;

        template <typename T>
        void lease(const QFuture<T>& job) {
            std::erase_if(jobs, [](const QFuture<void>& held) { return held.isFinished(); });
            jobs.push_back(QFuture<void>(job));
        }
        void joinAll();
    };

    SessionReadModels(crypto::VaultCrypto& crypto, VaultDao& dao, OstrelDatabase& db, ViewAssembler assembleView);
    SessionReadModels(const SessionReadModels&) = delete;
    SessionReadModels& operator=(const SessionReadModels&) = delete;
    // Closes every session still held (see closeSession): no job outlives the database and
    // the rows it reads through, and every task over them ends at its next step.
    ~SessionReadModels();

    // ---- Keeping a model up to date ----

    // Brings the session's read model up to date: the rows are read on a worker through
    // the session's own read-only connections, what is new is opened on the worker pool
    // over owned copies while the rest is read, and the result is taken in on the loop in
    // one swap. One refresh at a time: one asked for meanwhile waits, and ends with it when
    // it covered the rows as they stood when asked. SessionClosed when the session closes
    // meanwhile. The session must outlive the await.
    QCoro::Task<void> refreshReadModel(const crypto::VaultSession& session, RefreshFor asker = RefreshFor::window);
    // Completes once the session's read model holds the database's rows, every grant
    // placed (placedModel), without reading the vault on the loop. It waits for the
    // refreshes under way (the vault screen's first view); when none is, it waits a while
    // for the screen's own to start (after an unlock the model is empty until then), and
    // refreshes it off the loop itself when none does. Ends at once when the session goes
    // meanwhile.
    QCoro::Task<void> settleReadModel(const crypto::VaultSession& session);
    // The read model brought up to date, then the view of it assembled on the given pool. A
    // first view takes the one its refresh assembled, when the model still stands there.
    QCoro::Task<ProfileView> loadView(const crypto::VaultSession& session, RefreshFor asker, QThreadPool* pool);
    // The read model brought up to date, then its tree index built on the worker pool when
    // it is out of date, so that the placements asked for next cost what they ask for.
    // SessionClosed when the session closes meanwhile.
    QCoro::Task<void> refreshTreeIndex(const crypto::VaultSession& session);

    // The session's read model, refreshed in place when the database changed since.
    const SessionReadModel& readModel(const crypto::VaultSession& session);
    // The model as readModel, except that one whose rows were all placed at the database's
    // current change count stands as it is (its unshown nodes still unopened).
    const SessionReadModel& placedModel(const crypto::VaultSession& session);
    // The model as it stands, possibly behind the database; nullptr when none is held or the
    // session is destroyed.
    const SessionReadModel* heldModel(const crypto::VaultSession& session);
    // The model held for the credential, without any change; nullptr when none is.
    const SessionReadModel* find(const crypto::VaultSession& session) const;
    // Nothing has been opened for the session yet (or everything was dropped when it was
    // closed): its next view opens every grant, the first view after an unlock.
    bool readModelCold(const crypto::VaultSession& session) const;
    // Rebuilt when the read model changed since it was built: in place, on the caller's
    // thread, unless refreshTreeIndex brought it up to date first.
    const StoredTreeIndex& treeIndex(const crypto::VaultSession& session);
    // The nodes the session's top-level nodes reach, walk order: the tree index's when it is
    // up to date, else walked now.
    std::vector<const OpenedGrant*> reachedNodes(const crypto::VaultSession& session);
    // Takes the entries of rows just written into the model, each in place of the one held
    // for its node (see VaultMerge::Sessions::takeWritten).
    void takeWritten(const crypto::VaultSession& session, std::vector<OpenedGrantPtr> entries,
                     std::optional<std::int64_t> changes, const std::vector<std::size_t>& heldSlots);

    // ---- The session's jobs ----

    // The flag set when the session closes, which every job over it honours.
    std::shared_ptr<std::atomic<bool>> cancelFlag(const crypto::VaultSession& session) {
        return readsFor(session).cancel;
    }
    // A job over the session's keys: closing the session waits for it.
    void lease(const crypto::VaultSession& session, const QFuture<void>& job) { readsFor(session).lease(job); }
    // Stops every job over the session's read model, waits for them, closes the connection
    // they read through, then destroys every key the model holds. Call before the
    // session's own keys are destroyed.
    void closeSession(const crypto::VaultSession& session);
    // The connections the session's refreshes read through; none before the first.
    std::vector<std::shared_ptr<ReadConnection>> readersOf(const crypto::VaultSession& session) const;

    // ---- The grant cache ----

    // Writes every grant cache entry waiting to be written, now: for a caller that opens the
    // vault again at once and means to find them there.
    void waitForGrantCache();
    // Keeps grant cache writes back while held: a sync session holds it while a round's
    // messages and batches go back and forth, so that none of the cache's turns comes
    // between them.
    [[nodiscard]] GrantCacheWriter::Hold holdGrantCache() { return m_cacheWriter->hold(); }
    const GrantCacheWriter& grantCacheWriter() const { return *m_cacheWriter; }

    // ---- Tuning, and what tests and benchmarks count ----

    // How many rows the reading worker reads before it hands those that need opening to
    // other workers, and reads on.
    void setOpenBatchRows(std::size_t rows) { m_openBatchRows = rows == 0 ? 1 : rows; }
    // In how many parts a refresh at the loop's priority reads the rows, side by side, each
    // on a worker and a connection of its own (one snapshot of the vault for all of them).
    // A part holds about an even share of a vault whose ids are random hex; at most 16.
    void setReadParts(std::size_t parts) { m_readParts = std::clamp<std::size_t>(parts, 1, 16); }
    // A model of at most this many entries has its index built in place by refreshTreeIndex:
    // that costs it less than a turn of the pool.
    void setTreeIndexInPlaceMost(std::size_t entries) { m_indexInPlaceMost = entries; }
    // How many tree indexes a query built as it asked, refreshTreeIndex not having brought
    // the index up to date before it.
    std::size_t treeIndexesBuiltInPlace() const { return m_indexesBuiltInPlace; }
    // How many times a query found the read model behind the database and read the vault's
    // rows again on its own thread (the rows a write named aside).
    std::size_t modelsReadInPlace() const { return m_modelsReadInPlace; }
    // How many times a refresh read the vault's rows off the loop.
    std::size_t modelsReadOffLoop() const { return m_modelsReadOffLoop; }
    // Views assembled by a job of their own after the model was read.
    std::size_t viewsAssembledApart() const { return m_viewsAssembledApart; }

private:
    static std::size_t defaultReadParts();
    SessionReads& readsFor(const crypto::VaultSession& session);
    // Queues the entries of grants opened the slow way for this device's cache, written in
    // short turns on the loop when it is idle (see GrantCacheWriter). Entries held back
    // (`later`) wait for the next read of the model that releases them.
    void keepInCache(SessionReads& reads, std::vector<grant_cache::Entry> entries, bool later = false);
    // Brings the model up to date at `changes` by reading again only the rows the database
    // noted as written since its last refresh; false (nothing done) when it cannot tell
    // which, or they are many. The cache entries of grants it opened wait with `cacheLater`.
    bool patchModel(const crypto::VaultSession& session, SessionReads& reads, std::int64_t changes,
                    bool cacheLater = false);
    // The refresh proper, once no other runs: reads and opens off the loop as `rule` says.
    QCoro::Task<void> readAndTakeIn(const crypto::VaultSession& session, std::shared_ptr<SessionReads> reads,
                                    RefreshRule rule, std::int64_t changes);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    OstrelDatabase& m_db;
    ViewAssembler m_assembleView;
    // About what a worker reads in a few milliseconds.
    std::size_t m_openBatchRows = 500;
    // Two readers when the foreground pool has two workers or more: the second brought the
    // first rows at 10,000 items from about 160 ms to 90-120, while four gained a few
    // milliseconds more and left the unlocked program's heaps larger after twenty lock
    // cycles (each reading worker keeps its own slack, and the openings move onto the
    // readers' heaps once fewer workers are left for them).
    std::size_t m_readParts = defaultReadParts();
    std::size_t m_indexInPlaceMost = 1000;
    std::size_t m_indexesBuiltInPlace = 0;
    std::size_t m_modelsReadInPlace = 0;
    std::size_t m_modelsReadOffLoop = 0;
    std::size_t m_viewsAssembledApart = 0;
    // By credential id.
    std::unordered_map<std::string, std::shared_ptr<SessionReads>> m_sessions;
    // Shared: a hold may outlive this (it then holds nothing).
    std::shared_ptr<GrantCacheWriter> m_cacheWriter;
};

}  // namespace ostrel
