#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/open_node.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"
#include "domain/entities/history_stamp.h"

namespace ostrel {

class RepositoryClock;
class TreeReader;
class VaultProfiles;
class VaultRegistries;

// Archive and deletion: the soft step (a node's own archive mark), the archive list,
// restoring, permanent deletion of what nothing else keeps, and the scoped deletion of the
// multi-delete sheet. Subtrees follow the session's own grant metas, which moves change;
// the stored children lists only tell which other folders still link an item.
class VaultArchive {
public:
    struct ArchivedEntry {
        std::string id;
        std::string name;
        crypto::NodeType type = crypto::NodeType::secret;
        // Folder names from the top-level folder down, " / " between; empty when unknown.
        std::string location;
        bool operator==(const ArchivedEntry&) const = default;
    };

    VaultArchive(crypto::VaultCrypto& crypto, VaultDao& dao, RepositoryClock& clock, TreeReader& reads,
                 VaultRegistries& registries, VaultProfiles& profiles)
        : m_crypto(crypto),
          m_dao(dao),
          m_clock(clock),
          m_reads(reads),
          m_registries(registries),
          m_profiles(profiles) {}
    VaultArchive(const VaultArchive&) = delete;
    VaultArchive& operator=(const VaultArchive&) = delete;

    // Marks the node itself archived (wherever it is linked, for every holder).
    OpenNode archiveRootNode(const std::optional<domain::HistoryStamp>& by, const OpenNode& node);
    // Master sessions only.
    void archiveSingle(const std::string& nodeId, const crypto::VaultSession& session);
    std::vector<ArchivedEntry> listArchived(const crypto::VaultSession& session);
    void restoreArchived(const crypto::VaultSession& session, const std::string& nodeId,
                         const std::optional<domain::HistoryStamp>& by);
    void permanentlyDeleteArchived(const crypto::VaultSession& session, const std::string& nodeId);
    // Removes the child from the folder and deletes the rows of its subtree (as the
    // session's own view places it) that no folder outside still lists.
    void deleteChild(const crypto::ChildRef& child, const OpenNode& folder, const crypto::VaultSession& session);
    // Master sessions only: archives the subtree everywhere, or takes it away from the
    // given profiles.
    void deleteScoped(bool everywhere, const std::string& nodeId, const crypto::VaultSession& session,
                      const std::set<std::string>& fromProfiles = {});

private:
    // The node and everything below it as the session's grant metas place it, parents
    // before children.
    std::vector<std::string> subtreeIds(const crypto::VaultSession& session, const std::string& nodeId);
    // Deletes the subtree of rootId (as the session's grant metas place it) that no
    // folder outside keeps, then writes the folder (when given) in the same transaction.
    void deleteSubtree(const crypto::VaultSession& session, const std::string& rootId,
                       const std::optional<crypto::NodeRecord>& folderRecord, const std::string& fromFolderId);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
    VaultRegistries& m_registries;
    VaultProfiles& m_profiles;
};

}  // namespace ostrel
