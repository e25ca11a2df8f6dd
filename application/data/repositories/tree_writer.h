#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/open_node.h"
#include "application/data/repositories/repository_context.h"
#include "crypto/vault/grant_meta.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"
#include "domain/entities/history_entry.h"
#include "domain/entities/history_stamp.h"
#include "domain/entities/secret_field.h"

namespace ostrel {

class RepositoryClock;
class TreeReader;

// Writes to the tree: creating nodes, saving edits with per-field stamps, renaming, moving
// in one's own view, reordering, handing nodes to a profile and the items' own history.
// Every write of several rows is one transaction, opened only after all sealing is done.
class TreeWriter {
public:
    using Json = crypto::SecureJson;

    struct CreateOptions {
        // Who acts; without it no history entry is written.
        std::optional<domain::HistoryStamp> by;
        // Back-dates the creation (wall ms); the change stamps stay current.
        std::optional<std::int64_t> createdAt;
        std::optional<std::string> description;
        std::vector<domain::SecretField> fields;
        std::string icon;
    };
    struct UpdateOptions {
        std::optional<domain::HistoryStamp> by;
        std::optional<std::string> description;
        std::optional<std::string> name;
    };

    TreeWriter(const RepositoryContext& context, TreeReader& reads)
        : m_crypto(context.crypto), m_dao(context.dao), m_clock(context.clock), m_reads(reads) {}
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    // ---- Creating ----

    // A new node inside a folder, granted to every master credential and the session's.
    OpenNode createChild(const std::string& name, const OpenNode& parent, const crypto::VaultSession& session,
                         crypto::NodeType type, const CreateOptions& options = {});
    // A new top-level node (no icon is kept).
    OpenNode createLoose(const std::optional<domain::HistoryStamp>& by, const std::optional<std::string>& description,
                         const std::vector<domain::SecretField>& fields, const std::string& name,
                         const crypto::VaultSession& session, crypto::NodeType type);
    // Inside the wanted folder when the session can open it as a folder, else loose.
    OpenNode createForProfile(const std::optional<domain::HistoryStamp>& by,
                              const std::optional<std::string>& description,
                              const std::vector<domain::SecretField>& fields, const std::string& icon,
                              const std::string& name, const std::string& parentId,
                              const crypto::VaultSession& session, crypto::NodeType type);
    // The first live child of that exact name and type, opened; none when there is none.
    std::optional<OpenNode> liveChildByName(const std::string& name, const OpenNode& folder,
                                            const crypto::VaultSession& session, crypto::NodeType type);
    // Content grants of the node to every master credential and the session's own.
    std::vector<crypto::GrantRecord> contentGrantsFor(std::int64_t updatedAt, const crypto::GrantMeta& meta,
                                                      const std::string& nodeId, const crypto::SecureBytes& key,
                                                      const crypto::VaultSession& session);

    // ---- Editing ----

    // Saves an edit: each field keeps its stamp unless its content changed; dropped fields
    // stay as deletion marks. A new name is not carried into the parent or the grants.
    OpenNode updateNode(const std::vector<domain::SecretField>& fields, const OpenNode& node,
                        const UpdateOptions& options = {});
    // Renames the node and its link in the parent (optionally with a new icon).
    void renameChild(const OpenNode& node, const std::string& newName, const OpenNode& parent,
                     const std::optional<std::string>& icon = std::nullopt);
    // The stored fields after an edit: each keeps its stamp unless its content changed;
    // dropped fields become deletion marks stamped now.
    static std::vector<Json> stampFields(const std::vector<Json>& stored,
                                         const std::vector<domain::SecretField>& fields, std::int64_t stamp);

    // ---- Moving and ordering ----

    // Moves a node in the session's own view by rewriting its grant metadata. Refuses
    // (VaultStateError) a new parent inside the node's own subtree.
    void reparent(const crypto::VaultSession& session, const std::string& newParentId, const std::string& nodeId,
                  std::optional<std::int64_t> order = std::nullopt);
    // The given children first in that order, then the rest in stored order.
    OpenNode reorderChildren(const std::vector<std::string>& childIds, const OpenNode& folder);

    // ---- Sharing with a profile ----

    // Master sessions only: grants a profile one item inside a folder and moves the
    // master's own placement there too.
    void shareIntoFolder(const std::string& nodeId, const std::string& folderId, const crypto::VaultSession& session,
                         const std::string& profileId);
    // Master sessions only: grants a profile the nodes with the folders on their paths
    // (structural grants; all of them when includeFolders is none).
    void shareNodes(const std::vector<std::string>& nodeIds, const crypto::VaultSession& session,
                    const std::string& profileId,
                    const std::optional<std::set<std::string>>& includeFolders = std::nullopt);

    // ---- Item history ----

    // Appends to the node's own history (capped), without a change stamp.
    OpenNode appendHistory(const domain::HistoryEntry& entry, const OpenNode& node);
    // The child's row restored (archive mark cleared) with a "restored" entry when by is
    // given; none when there is nothing to change or the child does not open.
    std::optional<crypto::NodeRecord> historyRecord(std::int64_t at, const std::optional<domain::HistoryStamp>& by,
                                                    const crypto::ChildRef& ref, const crypto::VaultSession& session);

private:
    struct NewNode {
        std::string id;
        crypto::SecureBytes key;
        crypto::NodePayload payload;
        crypto::NodeRecord record;
        std::int64_t stamp = 0;
        std::int64_t createdAt = 0;
    };
    NewNode prepareNode(const std::string& name, crypto::NodeType type, const std::optional<std::string>& description,
                        const std::vector<domain::SecretField>& fields, const std::optional<domain::HistoryStamp>& by,
                        std::optional<std::int64_t> createdAt, const crypto::VaultSession& session);
    bool isInOwnSubtree(const std::string& candidateId, const std::string& nodeId,
                        const crypto::VaultSession& session);
    // A grant of the node to the identity (content when a key is given).
    crypto::GrantRecord grantNode(const crypto::Identity& identity, const crypto::GrantMeta& meta,
                                  const std::string& nodeId, const crypto::SecureBytes* nodeKey,
                                  std::int64_t updatedAt);

    // The time for a new grant of the node to the credential: above the one it replaces.
    std::int64_t grantStampFor(const std::string& credentialId, const std::string& nodeId);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
};

}  // namespace ostrel
