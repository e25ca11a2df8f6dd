#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/open_node.h"
#include "application/data/repositories/repository_context.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/vault_merge.h"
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
//
// A permanent deletion also runs without holding the event loop (as a merge does): the
// item and its folder are found on the loop in the read model, the subtree and what
// survives it are worked out on the worker pool over the model's entries, and the rows go
// in one transaction on the loop.
class VaultArchive {
public:
    // The session's read model as it stands and the jobs over it: the merge's view of them.
    using Sessions = VaultMerge::Sessions;

    struct ArchivedEntry {
        std::string id;
        std::string name;
        crypto::NodeType type = crypto::NodeType::secret;
        // Folder names from the top-level folder down, " / " between; empty for an item
        // archived at the top.
        std::string location;
        bool operator==(const ArchivedEntry&) const = default;
    };

    VaultArchive(const RepositoryContext& context, TreeReader& reads, Sessions& sessions, VaultRegistries& registries,
                 VaultProfiles& profiles)
        : m_crypto(context.crypto),
          m_dao(context.dao),
          m_db(context.db),
          m_clock(context.clock),
          m_reads(reads),
          m_sessions(sessions),
          m_registries(registries),
          m_profiles(profiles) {}
    VaultArchive(const VaultArchive&) = delete;
    VaultArchive& operator=(const VaultArchive&) = delete;

    // Marks the node itself archived (wherever it is linked, for every holder).
    OpenNode archiveRootNode(const std::optional<domain::HistoryStamp>& by, const OpenNode& node);
    // Master sessions only.
    void archiveSingle(const std::string& nodeId, const crypto::VaultSession& session);
    std::vector<ArchivedEntry> listArchived(const crypto::VaultSession& session);
    // The same, worked out on the worker pool over the read model's entries (brought up to
    // date off the loop first). SessionClosed when the session closes meanwhile; the
    // session must outlive the await.
    QCoro::Task<std::vector<ArchivedEntry>> listArchivedAsync(const crypto::VaultSession& session);
    void restoreArchived(const crypto::VaultSession& session, const std::string& nodeId,
                         const std::optional<domain::HistoryStamp>& by);
    void permanentlyDeleteArchived(const crypto::VaultSession& session, const std::string& nodeId);
    // The same without holding the event loop, with the same rows written. Starts in a turn
    // of its own; a write while the pool works makes it start again from the rows as they
    // then stand (a few times, then it deletes in place). SessionClosed when the session
    // closes meanwhile, and nothing written; the session must outlive the await.
    QCoro::Task<void> permanentlyDeleteArchivedAsync(const crypto::VaultSession& session, std::string nodeId);
    // Removes the child from the folder and deletes the rows of its subtree (as the
    // session's own view places it) that no folder outside still lists.
    void deleteChild(const crypto::ChildRef& child, const OpenNode& folder, const crypto::VaultSession& session);
    // Master sessions only: marks each node archived everywhere (with its subtree as the
    // session's grant metas place it, when asked), as deleteScoped(true) does one at a
    // time, without holding the event loop: the nodes are found and sealed on the worker
    // pool over the read model's entries, and every record is written in one transaction
    // (on a worker holding the connection, where it can). Nodes the session cannot read are
    // left out. A write while the pool works makes it start again from the rows as they
    // then stand (a few times, then it archives in place). SessionClosed when the session
    // closes meanwhile, and nothing written; the session must outlive the await.
    QCoro::Task<void> archiveEverywhereAsync(const crypto::VaultSession& session, std::vector<std::string> nodeIds,
                                             bool withSubtrees);
    // Master sessions only: archives the subtree everywhere, or takes it away from the
    // given profiles.
    void deleteScoped(bool everywhere, const std::string& nodeId, const crypto::VaultSession& session,
                      const std::set<std::string>& fromProfiles = {});

private:
    // The archive list over a read model's entries and readable roots: folders' marks found
    // walking down from the roots, then nodes archived by their own mark; pure.
    static std::vector<ArchivedEntry> archivedEntries(const std::vector<OpenedGrantPtr>& entries,
                                                      const std::vector<const OpenedGrant*>& roots);
    // The names of the folders the session's grant metas put the node in, from the top
    // down; pure.
    static std::string placeOf(const std::vector<OpenedGrantPtr>& entries, const OpenedGrant& node);
    // The session's read model once it matches the database, brought up to date off the
    // loop when it is behind; nullptr when it fell behind again meanwhile (try again).
    QCoro::Task<const SessionReadModel*> currentModel(const crypto::VaultSession& session);
    // The archived records of the nodes (with their subtrees when asked), each once, sealed
    // from the entries' payloads and keys at the stamp; pure.
    static std::vector<crypto::NodeRecord> archivedRecords(crypto::VaultCrypto& crypto,
                                                           const std::vector<OpenedGrantPtr>& entries,
                                                           const std::vector<std::string>& nodeIds, bool withSubtrees,
                                                           std::int64_t stamp, std::int64_t wall);
    // The node and everything below it as the session's grant metas place it, parents
    // before children.
    std::vector<std::string> subtreeIds(const crypto::VaultSession& session, const std::string& nodeId);
    // The same over a read model's entries (in node id order); pure.
    static std::vector<std::string> subtreeOf(const std::vector<OpenedGrantPtr>& entries, std::string_view nodeId);
    // The same for several roots at once, each node once, over one pass of the entries.
    static std::vector<std::string> subtreesOf(const std::vector<OpenedGrantPtr>& entries,
                                               const std::vector<std::string>& nodeIds);
    // The nodes of rootId's subtree (as the entries' grant metas place it) that no folder
    // outside it still lists, parents before children; reached is the stored tree walk
    // over the same entries, and fromFolderId the folder the root is being taken out of.
    // Pure, so that it runs on the worker pool as well as in place.
    static std::vector<std::string> doomedIds(const std::vector<OpenedGrantPtr>& entries,
                                              const std::vector<const OpenedGrant*>& reached,
                                              const std::string& rootId, const std::string& fromFolderId);
    // The folder's record without the child, its removal remembered at stamp.
    static crypto::NodeRecord folderWithout(crypto::VaultCrypto& crypto, const OpenNode& folder,
                                            const std::string& childId, std::int64_t stamp);
    // Deletes the subtree of rootId (as the session's grant metas place it) that no
    // folder outside keeps, then writes the folder (when given) in the same transaction.
    void deleteSubtree(const crypto::VaultSession& session, const std::string& rootId,
                       const std::optional<crypto::NodeRecord>& folderRecord, const std::string& fromFolderId);
    // Deletes the doomed nodes' rows (a profile session: only its own grants on rows that
    // others hold too) and writes the folder, in one transaction.
    void writeDeletion(const crypto::VaultSession& session, const std::vector<std::string>& doomed,
                       const std::optional<crypto::NodeRecord>& folderRecord);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    OstrelDatabase& m_db;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
    Sessions& m_sessions;
    VaultRegistries& m_registries;
    VaultProfiles& m_profiles;
};

}  // namespace ostrel
