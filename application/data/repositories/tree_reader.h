#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "application/data/repositories/open_node.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/stored_tree_index.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/identity.h"
#include "crypto/vault/node_payload.h"

namespace ostrel {

namespace crypto {
class VaultSession;
}

// What the repository's writing units read of the tree: single nodes through a session's
// grants, the session's read model and the walks over the stored children lists. Every
// node handed out carries its own copy of the key, which the caller destroys.
class TreeReader {
public:
    virtual ~TreeReader() = default;

    // The node key the session's own content grant carries, or none.
    virtual std::optional<crypto::SecureBytes> keyForNode(const std::string& nodeId,
                                                          const crypto::VaultSession& session) = 0;
    // The child opened through the session's content grant, or none.
    virtual std::optional<OpenNode> openChild(const crypto::ChildRef& ref, const crypto::VaultSession& session) = 0;
    virtual std::optional<OpenNode> openOwnNode(const std::string& nodeId, const crypto::VaultSession& session) = 0;
    // The same, only for a node the session's grant places at the top level.
    virtual std::optional<OpenNode> openRootNode(const std::string& nodeId, const crypto::VaultSession& session) = 0;
    // As openOwnNode, but a key that does not open the row throws.
    virtual std::optional<OpenNode> openGrantedNode(const std::string& nodeId,
                                                    const crypto::VaultSession& session) = 0;
    // Every node the session reads.
    virtual std::vector<OpenNode> openGranted(const crypto::VaultSession& session) = 0;
    // The session's top-level nodes that the browser shows.
    virtual std::vector<OpenNode> roots(const crypto::VaultSession& session) = 0;
    virtual std::optional<OpenNode> masterKeyringNode(const crypto::VaultSession& session) = 0;
    virtual std::optional<crypto::Identity> identityById(const std::string& id) = 0;

    // The first folder that lists the node, with the reference found there.
    virtual std::optional<std::pair<OpenNode, crypto::ChildRef>> locate(const std::string& nodeId,
                                                                        const crypto::VaultSession& session) = 0;
    // The folders from the top level down to the first one listing the node; empty when
    // none does.
    virtual std::vector<OpenNode> pathTo(const std::string& nodeId, const crypto::VaultSession& session) = 0;
    // Adds the node and every readable node below it in the stored children lists, each
    // once (seen carries over between calls).
    virtual void collectReachable(OpenNode node, std::vector<OpenNode>& collected, std::set<std::string>& seen,
                                  const crypto::VaultSession& session) = 0;

    // The session's read model, brought up to date with the database.
    virtual const SessionReadModel& readModel(const crypto::VaultSession& session) = 0;
    // The same, as it stands when its rows are the database's and only secrets inside
    // folders wait to be opened (the first view's): every grant is opened and placed, and
    // every top-level node opened, so it tells where each node stands and which are the
    // registries. Brought up to date as readModel does otherwise.
    virtual const SessionReadModel& placedModel(const crypto::VaultSession& session) = 0;
    // The readable top-level entries of a read model, as roots lists them.
    virtual std::vector<const OpenedGrant*> readableRoots(const SessionReadModel& model) = 0;
    // Where each node sits in the stored children lists the session reads.
    virtual const StoredTreeIndex& treeIndex(const crypto::VaultSession& session) = 0;
    // The nodes the session reaches through the stored children lists, in the walk's order:
    // the tree index's when it is up to date, else the walk alone (no index is built), so a
    // caller that asks about a few nodes does not index every listing of the vault.
    virtual std::vector<const OpenedGrant*> reachedNodes(const crypto::VaultSession& session) = 0;
};

}  // namespace ostrel
