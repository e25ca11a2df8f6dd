#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "application/data/database/history_record.h"
#include "application/data/database/ostrel_database.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/unlock_method.h"
#include "crypto/vault/vault_header.h"

namespace ostrel {

// A stored value does not have the storage type its column is read as (text where
// an integer or an id is expected, NULL in a required column). Its message is a sentence
// for the person at the screen. Only the header raises it to callers: every other read passes
// over a damaged row, and a column of sealed bytes reads another type as bytes opening nothing.
class RowTypeError : public std::runtime_error {
public:
    static constexpr const char* kDamagedRow = "Part of the vault's file is damaged and cannot be read";
    static constexpr const char* kDamagedHeader =
        "The vault's file is damaged: its password salt is unreadable, so the vault cannot be opened.";
    using std::runtime_error::runtime_error;
};

// Reads and writes the vault tables as records. Every statement is a fixed SQL
// text with positional parameters. The DAO seals nothing and opens no
// transaction of its own: callers wrap multi-statement changes in
// OstrelDatabase::transaction. SQLite's errors propagate unchanged.
//
// Cheap to make: every service holds its own instance over the one database. Every
// write or delete of identities, unlock methods and grants, through whichever instance,
// advances the database's access generation (generation()).
//
// Reads that return several rows say their order: callers rely on it (unlock
// tries methods in the order they were written), so it is asked of SQLite
// explicitly rather than left to the query plan. A row rewritten with INSERT OR
// REPLACE (methods, grants) moves to the end; an upserted identity or node keeps
// its place.
class VaultDao {
public:
    // History keeps this many of the newest rows.
    static constexpr int kHistoryKept = 500;

    // The database is shared, not owned, and never closed here.
    explicit VaultDao(OstrelDatabase& database) : m_database(&database) {}

    OstrelDatabase& database() const { return *m_database; }

    // The database's access generation (OstrelDatabase::accessGeneration): rises with
    // every identity, unlock-method and grant change made through any instance.
    std::int64_t generation() const { return m_database->accessGeneration(); }

    bool vaultExists();
    // None when no vault was created. Throws InvalidParametersError when the stored
    // Argon2id parameters lie below the floor, so a weakened header is never used.
    std::optional<crypto::VaultHeader> readHeader();
    // Always row 1: a second write replaces the first.
    void writeHeader(const crypto::VaultHeader& header);

    // In the order written.
    std::vector<crypto::Identity> readIdentities();
    // Changed in place when the id exists: a delete and insert would cascade to the
    // identity's unlock methods and grants.
    void writeIdentity(const crypto::Identity& identity);
    // Its unlock methods and grants go with it.
    void deleteIdentity(const std::string& id);

    // In the order written. The table keeps no kind: every method reads back as
    // MethodKind::password, and the credential registries know the real one.
    std::vector<crypto::UnlockMethod> readMethods();
    std::vector<crypto::UnlockMethod> readMethodsFor(const std::string& identityId);
    void writeMethod(const crypto::UnlockMethod& method);
    void deleteMethod(const std::string& id);

    // In the order written.
    std::vector<crypto::GrantRecord> readAllGrants();
    // readAllGrants, readNodes and readAllHistory over another connection to the vault's
    // database (a ReadConnection's, on the thread that holds it).
    static std::vector<crypto::GrantRecord> readAllGrantsOn(SQLite::Database& connection);
    static std::vector<crypto::NodeRecord> readNodesOn(SQLite::Database& connection, const std::vector<std::string>& ids);
    static std::vector<HistoryRecord> readAllHistoryOn(SQLite::Database& connection);
    // The same rows one at a time as they are read, in the same order: a whole vault's are
    // handed on while the rest are still being read.
    static void visitAllGrantsOn(SQLite::Database& connection, const std::function<void(crypto::GrantRecord)>& visit);
    static void visitAllHistoryOn(SQLite::Database& connection, const std::function<void(HistoryRecord)>& visit);
    // In node id order.
    std::vector<crypto::GrantRecord> readGrantsFor(const std::string& credentialId);
    // The one grant of the credential on the node (the row's primary key), or none.
    std::optional<crypto::GrantRecord> readGrant(const std::string& credentialId, const std::string& nodeId);
    // The credential's grants on those nodes, by primary key, in a few statements; a node
    // without one is left out.
    std::vector<crypto::GrantRecord> readGrantsOn(const std::string& credentialId, const std::vector<std::string>& nodeIds);
    // A grant of the credential with its node's row (none when the node has no row).
    struct GrantWithNode {
        crypto::GrantRecord grant;
        std::optional<crypto::NodeRecord> node;
    };
    // Every grant of the credential joined with its node row in one statement, in node id
    // order (as readGrantsFor).
    std::vector<GrantWithNode> readGrantsWithNodes(const std::string& credentialId);
    // The same, a page at a time: at most limit grants whose node id sorts after the given
    // one ("" for the first page).
    std::vector<GrantWithNode> readGrantsWithNodesAfter(const std::string& credentialId, const std::string& afterNodeId,
                                                        int limit);
    // One such row as the statement holds it, valid only while it is visited: a reader
    // that already holds most rows compares them in place and copies only what differs.
    struct GrantWithNodeView {
        std::string_view credentialId;
        std::string_view nodeId;
        crypto::GrantKind kind = crypto::GrantKind::structural;
        std::int64_t version = crypto::GrantRecord::kVersionSealedBox;
        ByteView sealedMeta;
        std::optional<ByteView> sealedKey;
        std::int64_t updatedAt = 0;
        // Absent when the node has no row.
        std::optional<std::string_view> rowId;
        ByteView payload;
        // This device's cache entry for the grant (empty when none): see grant_cache.
        ByteView cacheDigest;
        ByteView cacheBox;

        bool sameGrant(const crypto::GrantRecord& grant) const;
        bool sameNode(const std::optional<crypto::NodeRecord>& node) const;
        GrantWithNode copy() const;
    };
    // Visits the rows readGrantsWithNodesAfter reads (limit 0: no limit); returns how many.
    int visitGrantsWithNodes(const std::string& credentialId, const std::string& afterNodeId, int limit,
                             const std::function<void(const GrantWithNodeView&)>& visit);
    // The same over another connection to the vault's database (a ReadConnection's, on the
    // thread that holds it).
    static int visitGrantsWithNodesOn(SQLite::Database& connection, const std::string& credentialId,
                                      const std::string& afterNodeId, int limit,
                                      const std::function<void(const GrantWithNodeView&)>& visit);
    // The same rows whose node id is at least `from` and, when given, below `before`, in node
    // id order: a part of them, for readers that read the parts side by side.
    static int visitGrantRangeWithNodesOn(SQLite::Database& connection, const std::string& credentialId,
                                          const std::string& from, const std::optional<std::string>& before,
                                          const std::function<void(const GrantWithNodeView&)>& visit);
    // A row of this device's cache of opened grants (see grant_cache): never synced,
    // exported or shared, and gone with its grant.
    struct GrantCacheRow {
        std::string credentialId;
        std::string nodeId;
        Bytes digest;
        Bytes box;
    };
    // Writes the rows over the connection, in the caller's transaction (see
    // OstrelDatabase::uncountedTransaction), each only while its grant exists; returns how
    // many were written.
    static int writeGrantCacheOn(SQLite::Database& connection, std::span<const GrantCacheRow> rows);
    // In the order written.
    std::vector<crypto::GrantRecord> readGrantsOn(const std::string& nodeId);
    // Every grant on each of those nodes, in a few statements (each node's in the order
    // written); a node without grants is left out.
    std::unordered_map<std::string, std::vector<crypto::GrantRecord>> readGrantsByNode(
        const std::vector<std::string>& nodeIds);
    // The nodes the credentials hold content grants on, as (credential id, node id) in the
    // order written, read by one statement (a few for more than 500 credentials). Reads
    // the two ids alone: what the credentials hold costs, not the size of the vault.
    void visitContentHolders(const std::vector<std::string>& credentialIds,
                             const std::function<void(std::string_view, std::string_view)>& visit);
    void writeGrant(const crypto::GrantRecord& grant);
    // writeGrant for each, through one prepared statement (a peer's whole vault holds
    // thousands).
    void writeGrants(const std::vector<crypto::GrantRecord>& grants);
    void deleteGrant(const std::string& credentialId, const std::string& nodeId);

    std::optional<crypto::NodeRecord> readNode(const std::string& id);
    // The rows of those ids that exist, in the order asked (repeats and missing ids left
    // out); one statement per 500 ids.
    std::vector<crypto::NodeRecord> readNodes(const std::vector<std::string>& ids);
    // In the order written.
    std::vector<crypto::NodeRecord> readAllNodes();
    // Changed in place when the id exists, keeping the node's media rows.
    void writeNode(const crypto::NodeRecord& node);
    // writeNode for each, through one prepared statement.
    void writeNodes(const std::vector<crypto::NodeRecord>& nodes);
    // Deletes the node (its media rows go with it) and then every grant on it.
    void deleteNode(const std::string& id);

    // The stored value; an empty value comes back empty, a missing or damaged row as none.
    std::optional<std::string> readSetting(const std::string& key);
    void writeSetting(const std::string& key, const std::string& value);

    // Oldest first.
    std::vector<HistoryRecord> readAllHistory();
    std::optional<HistoryRecord> readHistory(const std::string& id);
    // An id already present keeps its first row.
    void writeHistory(const HistoryRecord& record);
    // writeHistory for each, through one prepared statement.
    void writeHistories(const std::vector<HistoryRecord>& records);
    // Keeps the kHistoryKept newest rows (by insertion, not by any time inside the
    // sealed events) and deletes the rest.
    void pruneHistory();

private:
    SQLite::Database& db() const { return m_database->connection(); }

    OstrelDatabase* m_database;
};

}  // namespace ostrel
