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
#include "application/data/repositories/refresh_rule.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/session_read_models.h"
#include "application/data/repositories/stored_tree_index.h"
#include "application/data/repositories/stored_tree_walk.h"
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

// Reading the tree: the views, single nodes through the session's own grants, and the walks
// over the stored children lists, all over what the session has opened (its read model,
// kept by SessionReadModels). Nothing here writes to the vault. Every node handed out
// carries its own copy of the key, which the caller destroys.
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

    explicit VaultReads(const RepositoryContext& context);
    VaultReads(const VaultReads&) = delete;
    VaultReads& operator=(const VaultReads&) = delete;

    // What each session has opened and how it is kept up to date (refreshes, leases, the
    // grant cache); the calls below that take a session's model go to it.
    SessionReadModels& models() { return m_models; }
    const SessionReadModels& models() const { return m_models; }

    // ---- The session's read model (see SessionReadModels) ----

    QCoro::Task<void> refreshReadModel(const crypto::VaultSession& session, RefreshFor asker = RefreshFor::window) {
        return m_models.refreshReadModel(session, asker);
    }
    QCoro::Task<void> settleReadModel(const crypto::VaultSession& session) { return m_models.settleReadModel(session); }
    // The session's view (as buildProfileView), loaded without holding the event loop:
    // the refresh, then the view assembled on the worker pool.
    QCoro::Task<ProfileView> loadProfileView(const crypto::VaultSession& session);
    // The first view after an unlock, sooner: folders and top-level nodes opened, every
    // other node placed in its folder's children list but not in the view. Call
    // refreshReadModel afterwards to open the rest.
    QCoro::Task<ProfileView> loadFirstView(const crypto::VaultSession& session);
    bool readModelCold(const crypto::VaultSession& session) const { return m_models.readModelCold(session); }
    void closeSession(const crypto::VaultSession& session) { m_models.closeSession(session); }
    QCoro::Task<void> refreshTreeIndex(const crypto::VaultSession& session) { return m_models.refreshTreeIndex(session); }
    void waitForGrantCache() { m_models.waitForGrantCache(); }
    [[nodiscard]] GrantCacheWriter::Hold holdGrantCache() { return m_models.holdGrantCache(); }

    // What the merge reads of the sessions (VaultMerge::Sessions).
    const SessionReadModel* heldModel(const crypto::VaultSession& session) override {
        return m_models.heldModel(session);
    }
    QCoro::Task<void> refreshModel(const crypto::VaultSession& session) override {
        return m_models.refreshReadModel(session);
    }
    void takeWritten(const crypto::VaultSession& session, std::vector<OpenedGrantPtr> entries,
                     std::optional<std::int64_t> changes, const std::vector<std::size_t>& heldSlots) override {
        m_models.takeWritten(session, std::move(entries), changes, heldSlots);
    }
    std::shared_ptr<std::atomic<bool>> cancelFlag(const crypto::VaultSession& session) override {
        return m_models.cancelFlag(session);
    }
    void lease(const crypto::VaultSession& session, const QFuture<void>& job) override { m_models.lease(session, job); }
    std::optional<crypto::SecureBytes> sessionKeyOfGrant(const crypto::GrantRecord& grant,
                                                         const crypto::VaultSession& session) override {
        return keyOfGrant(grant, session);
    }
    std::map<std::string, crypto::IdentityPayload> masterKeyring(const crypto::VaultSession& session) override {
        return keyringIdentities(session);
    }

    // What the tree walks read of the sessions (TreeReader).
    const SessionReadModel& readModel(const crypto::VaultSession& session) override {
        return m_models.readModel(session);
    }
    const SessionReadModel& placedModel(const crypto::VaultSession& session) override {
        return m_models.placedModel(session);
    }
    std::vector<const OpenedGrant*> readableRoots(const SessionReadModel& model) override {
        return ostrel::readableRoots(model.grants());
    }
    const StoredTreeIndex& treeIndex(const crypto::VaultSession& session) override {
        return m_models.treeIndex(session);
    }
    std::vector<const OpenedGrant*> reachedNodes(const crypto::VaultSession& session) override {
        return m_models.reachedNodes(session);
    }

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

private:
    static ProfileView viewOfEntries(const std::vector<OpenedGrantPtr>& entries, bool contentOnly,
                                     const std::set<std::string>* only, const std::atomic<bool>* cancel);
    static std::vector<OpenNode> rootsOf(const std::vector<OpenedGrantPtr>& entries);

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
    SessionReadModels m_models;
};

}  // namespace ostrel
