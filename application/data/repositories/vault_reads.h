#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QFuture>
#include <qcoro/qcorotask.h>

#include "application/data/database/read_connection.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/grant_cache_writer.h"
#include "application/data/repositories/open_node.h"
#include "application/data/repositories/profile_view.h"
#include "application/data/repositories/repository_context.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/stored_tree_index.h"
#include "application/data/repositories/session_closed.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/vault_merge.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity.h"
#include "crypto/vault/identity_payload.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"

namespace ostrel {

class OstrelDatabase;

// Reading the tree: what a session has opened (its read model, kept between operations),
// the views, single nodes through the session's own grants, and the walks over the stored
// children lists. Nothing here writes to the vault.
//
// Each credential's read model is refreshed from the database when it changed since: in
// place, or (the Task forms) read on the event loop a page at a time, opened on the worker
// pool over owned copies and taken in on the loop. The jobs over a model are its session's
// leases: closeSession stops and joins them before any key the model holds is destroyed.
// Every node handed out carries its own copy of the key, which the caller destroys.
class VaultReads : public TreeReader, public VaultMerge::Sessions {
public:
    // The name of the top level in a placement's path.
    static constexpr const char* kTopLevel = "Top level";

    struct AncestorFolder {
        std::string id;
        std::string name;
        bool operator==(const AncestorFolder&) const = default;
    };
    struct Placements {
        std::string secretId;
        // One folder path per folder that lists the secret ("Top level" or "A / B").
        std::vector<std::string> paths;
        bool operator==(const Placements&) const = default;
    };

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
        // Grant cache entries of the first view, written with the next ones.
        std::vector<grant_cache::Entry> toCache;
        // Requests a sync's write waits for that wait for the refresh under way to end: the
        // refresh that starts next serves them too, so it runs at the loop's priority.
        int awaitedWaiting = 0;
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
    explicit VaultReads(const RepositoryContext& context)
        : m_crypto(context.crypto),
          m_dao(context.dao),
          m_db(context.db),
          m_cacheWriter(std::make_shared<GrantCacheWriter>(context.db)) {}
    VaultReads(const VaultReads&) = delete;
    VaultReads& operator=(const VaultReads&) = delete;

    // ---- The session's read model ----

    // Brings the session's read model up to date: the rows are read on a worker through
    // the session's own read-only connection, what is new is opened on the worker pool
    // over owned copies while the rest is read, and the result is taken in on the loop in
    // one swap. SessionClosed when the session closes meanwhile. The session must outlive
    // the await.
    // With deferUnshown, nodes below another node that are not folders are left unopened
    // (their grants are opened, so they are placed); the next refresh opens only them.
    // The rows are opened on the foreground pool, at the loop's priority, for deferUnshown
    // (the first rows wait for it) and for `Urgency::awaited` (a sync whose last write waits
    // for it); otherwise behind what the window shows. An awaited refresh keeps the cache
    // entries of the grants it opened for the next refresh that is not.
    enum class Urgency { behindWindow, awaited };
    QCoro::Task<void> refreshReadModel(const crypto::VaultSession& session, bool deferUnshown = false,
                                       Urgency urgency = Urgency::behindWindow);
    // Completes once the session's read model holds the database's rows, every grant
    // placed (placedModel), without reading the vault on the loop. It waits for the
    // refreshes under way (the vault screen's first view); when none is, it waits a while
    // for the screen's own to start (after an unlock the model is empty until then), and
    // refreshes it off the loop itself when none does. Ends at once when the session goes
    // meanwhile.
    QCoro::Task<void> settleReadModel(const crypto::VaultSession& session);
    // How many rows the reading worker reads before it hands those that need opening to
    // other workers, and reads on.
    void setOpenBatchRows(std::size_t rows) { m_openBatchRows = rows == 0 ? 1 : rows; }
    // In how many parts a refresh at the loop's priority (the first view, an awaited one)
    // reads the rows, side by side, each on a worker and a connection of its own (one
    // snapshot of the vault for all of them); one behind the window reads them in one. A
    // part holds about an even share of a vault whose ids are random hex; at most 16.
    void setReadParts(std::size_t parts) { m_readParts = std::clamp<std::size_t>(parts, 1, 16); }
    // The session's view (as buildProfileView), loaded without holding the event loop:
    // the refresh above, then the view assembled on the worker pool.
    QCoro::Task<ProfileView> loadProfileView(const crypto::VaultSession& session);
    // The first view after an unlock, sooner: folders and top-level nodes opened, every
    // other node placed in its folder's children list but not in the view. Call
    // refreshReadModel afterwards to open the rest.
    QCoro::Task<ProfileView> loadFirstView(const crypto::VaultSession& session);
    // Nothing has been opened for the session yet (or everything was dropped when it was
    // closed): its next view opens every grant, the first view after an unlock.
    bool readModelCold(const crypto::VaultSession& session) const;
    // Stops every job over the session's read model, waits for them, closes the connection
    // they read through, then destroys every key the model holds. Call before the
    // session's own keys are destroyed.
    void closeSession(const crypto::VaultSession& session);
    // The connections the session's refreshes read through; none before the first.
    std::vector<std::shared_ptr<ReadConnection>> readersOf(const crypto::VaultSession& session) const;

    // What the merge reads of the sessions (VaultMerge::Sessions).
    const SessionReadModel* heldModel(const crypto::VaultSession& session) override;
    QCoro::Task<void> refreshModel(const crypto::VaultSession& session) override { return refreshReadModel(session); }
    void takeWritten(const crypto::VaultSession& session, std::vector<OpenedGrantPtr> entries,
                     std::optional<std::int64_t> changes, const std::vector<std::size_t>& heldSlots) override;
    std::shared_ptr<std::atomic<bool>> cancelFlag(const crypto::VaultSession& session) override {
        return readsFor(session).cancel;
    }
    void lease(const crypto::VaultSession& session, const QFuture<void>& job) override { readsFor(session).lease(job); }
    std::optional<crypto::SecureBytes> sessionKeyOfGrant(const crypto::GrantRecord& grant,
                                                         const crypto::VaultSession& session) override {
        return keyOfGrant(grant, session);
    }
    std::map<std::string, crypto::IdentityPayload> masterKeyring(const crypto::VaultSession& session) override {
        return keyringIdentities(session);
    }

    // The session's read model, refreshed in place when the database changed since.
    const SessionReadModel& readModel(const crypto::VaultSession& session) override;
    const SessionReadModel& placedModel(const crypto::VaultSession& session) override;
    std::vector<const OpenedGrant*> readableRoots(const SessionReadModel& model) override { return rootEntries(model); }
    // Rebuilt when the read model changed since it was built: in place, on the caller's
    // thread, unless refreshTreeIndex brought it up to date first.
    const StoredTreeIndex& treeIndex(const crypto::VaultSession& session) override;
    // The read model brought up to date (as refreshReadModel), then its tree index built on
    // the worker pool when it is out of date, so that the placements asked for next cost
    // what they ask for: after a write the index covers the whole vault, and building it
    // held the loop for more than a frame. SessionClosed when the session closes meanwhile.
    QCoro::Task<void> refreshTreeIndex(const crypto::VaultSession& session);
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
    std::vector<const OpenedGrant*> reachedNodes(const crypto::VaultSession& session) override;

    // ---- Views ----

    std::vector<OpenNode> roots(const crypto::VaultSession& session) override;
    ProfileView buildProfileView(const crypto::VaultSession& session);
    // The master's view of the items a profile holds grants on, placed by the master's
    // own grants. Empty for a session that is not a master's.
    ProfileView masterViewOfProfile(const std::string& profileId, const crypto::VaultSession& session);

    // What rows just written change in the session's view (buildProfileView), without
    // assembling all of it: after a restore or a permanent deletion a whole view of ten
    // thousand nodes was assembled again to move one line.
    struct ViewChange {
        // The written nodes and the nodes their grant metas place them under that are in
        // the view, each as the whole view shows it (a folder with the children it shows).
        std::vector<OpenNode> nodes;
        // Those of them that are not in the view (any more).
        std::vector<std::string> gone;
        // The view's top-level nodes among the roots given, the written nodes and the nodes
        // placed under those, in the view's order.
        std::vector<std::string> roots;
    };
    // Reads the model as it stands: bring it up to date first (refreshReadModel) so that
    // nothing is read again here. A node removed from the vault counts as written.
    ViewChange viewChangeOf(const std::vector<std::string>& written, const std::vector<std::string>& roots,
                            const crypto::VaultSession& session);

    // ---- Single nodes ----
    //
    // One node is found by the grant's primary key (credential, node). What the read model
    // already opened is taken from it when the rows are still the ones it opened.

    std::optional<crypto::SecureBytes> keyForNode(const std::string& nodeId,
                                                  const crypto::VaultSession& session) override;
    // The node key a grant of the session's own carries (what the read model opened of
    // this very row, else opened now); none for a structural grant or one that fails.
    std::optional<crypto::SecureBytes> keyOfGrant(const crypto::GrantRecord& grant,
                                                  const crypto::VaultSession& session);
    std::optional<OpenNode> openChild(const crypto::ChildRef& ref, const crypto::VaultSession& session) override;
    std::optional<OpenNode> openOwnNode(const std::string& nodeId, const crypto::VaultSession& session) override;
    std::optional<OpenNode> openRootNode(const std::string& nodeId, const crypto::VaultSession& session) override;
    std::optional<OpenNode> openGrantedNode(const std::string& nodeId, const crypto::VaultSession& session) override;
    std::vector<OpenNode> openGranted(const crypto::VaultSession& session) override;
    std::optional<OpenNode> masterKeyringNode(const crypto::VaultSession& session) override;
    // The identities the master's keyring holds; empty for any other session. The caller
    // destroys them.
    std::map<std::string, crypto::IdentityPayload> keyringIdentities(const crypto::VaultSession& session);
    std::optional<crypto::Identity> identityById(const std::string& id) override;
    // Every node key the session reaches: its own grants', and for a master those its
    // keyring's identities hold.
    std::map<std::string, crypto::SecureBytes> collectNodeKeys(const crypto::VaultSession& session);

    // ---- Walks over the stored children lists ----

    std::optional<std::pair<OpenNode, crypto::ChildRef>> locate(const std::string& nodeId,
                                                                const crypto::VaultSession& session) override;
    std::vector<OpenNode> pathTo(const std::string& nodeId, const crypto::VaultSession& session) override;
    void collectReachable(OpenNode node, std::vector<OpenNode>& collected, std::set<std::string>& seen,
                          const crypto::VaultSession& session) override;
    // The folders above a node, nearest first; empty for a top-level node.
    std::vector<AncestorFolder> ancestorFolders(const std::string& nodeId, const crypto::VaultSession& session);
    // For each given secret that is listed somewhere, in the order first met.
    std::vector<Placements> linkedPlacements(const std::set<std::string>& secretIds,
                                             const crypto::VaultSession& session);

    // Writes every grant cache entry waiting to be written, now: for a caller that opens the
    // vault again at once and means to find them there.
    void waitForGrantCache();
    // Keeps grant cache writes back while held: a sync session holds it while a round's
    // messages and batches go back and forth, so that none of the cache's turns comes
    // between them.
    [[nodiscard]] GrantCacheWriter::Hold holdGrantCache() { return m_cacheWriter->hold(); }
    const GrantCacheWriter& grantCacheWriter() const { return *m_cacheWriter; }

private:
    static std::size_t defaultReadParts();
    SessionReads& readsFor(const crypto::VaultSession& session);
    // Queues the entries of grants opened the slow way for this device's cache, written in
    // short turns on the loop when it is idle (see GrantCacheWriter). A first view's or a
    // sync's entries (`later`) wait for the next read of the model that is neither.
    void keepInCache(SessionReads& reads, std::vector<grant_cache::Entry> entries, bool later = false);
    // Brings the model up to date at `changes` by reading again only the rows the database
    // noted as written since its last refresh; false (nothing done) when it cannot tell
    // which, or they are many.
    // The cache entries of grants it opened wait for a later refresh with `cacheLater`.
    bool patchModel(const crypto::VaultSession& session, SessionReads& reads, std::int64_t changes,
                    bool cacheLater = false);
    // The view of the model as it stands, assembled on the given worker pool.
    // A first view's takes the one its refresh assembled, when the model still stands there.
    QCoro::Task<ProfileView> assembleLoadedView(const crypto::VaultSession& session, QThreadPool* pool,
                                                bool firstView = false);
    static ProfileView viewOfEntries(const std::vector<OpenedGrantPtr>& entries, bool contentOnly,
                                     const std::set<std::string>* only, const std::atomic<bool>* cancel);
    static std::vector<OpenNode> rootsOf(const std::vector<OpenedGrantPtr>& entries);
    // The readable top-level nodes, as roots lists them.
    static std::vector<const OpenedGrant*> rootEntries(const SessionReadModel& model) {
        return rootEntries(model.grants());
    }
    static std::vector<const OpenedGrant*> rootEntries(const std::vector<OpenedGrantPtr>& entries);

    // What the read model opened of this very grant row, or nullptr.
    const OpenedGrant* heldGrant(const crypto::VaultSession& session, const crypto::GrantRecord& grant) const;
    // The payload the model opened from this very node row, or nullptr.
    static SharedPayload::Pointer heldPayload(const OpenedGrant* held, const crypto::NodeRecord& row);
    // The node through the credential's own content grant (by its primary key); a key that
    // does not open the row throws when asked to, else gives none.
    std::optional<OpenNode> openWithKey(const std::string& nodeId, const crypto::VaultSession& session,
                                        bool throwOnFailure);
    std::optional<OpenNode> openThroughGrant(const crypto::GrantRecord& grant, const crypto::VaultSession& session,
                                             bool topLevelOnly);
    // The walk behind locate and pathTo: the path to the first folder listing the id, and
    // the reference found there.
    std::optional<std::pair<std::vector<OpenNode>, crypto::ChildRef>> findListing(
        const std::string& nodeId, const crypto::VaultSession& session);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    OstrelDatabase& m_db;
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
