#include "application/data/database/vault_dao.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <SQLiteCpp/Statement.h>

#include "crypto/primitives/crypto_errors.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel {

namespace {

// sqlite3_bind_blob binds NULL for a null pointer, which an empty vector may
// have; an empty value must still be an (empty) BLOB.
void bindBytes(SQLite::Statement& statement, int index, ByteView bytes) {
    static const std::uint8_t kNothing = 0;
    statement.bind(index, bytes.empty() ? &kNothing : bytes.data(), static_cast<int>(bytes.size()));
}

void bindOptionalBytes(SQLite::Statement& statement, int index, const std::optional<Bytes>& bytes) {
    if (bytes) bindBytes(statement, index, *bytes);
    else statement.bind(index);
}

// The sentence alone: which column held what is of no use at the screen.
[[noreturn]] void damagedRow() { throw RowTypeError(RowTypeError::kDamagedRow); }

// A column of sealed bytes or keys. No writer stores anything but bytes there; a value of
// another type (a damaged or hand-edited row) reads as bytes that open nothing and verify
// nothing, so that row is lost on its own, like a row whose bytes were damaged, instead of
// failing every read of its table (and with the grants, the whole tree).
ByteView bytesViewOf(const SQLite::Column& column) {
    if (!column.isBlob()) return {};
    return {static_cast<const std::uint8_t*>(column.getBlob()), static_cast<std::size_t>(column.getBytes())};
}

Bytes bytesOf(const SQLite::Column& column) {
    const ByteView bytes = bytesViewOf(column);
    return Bytes(bytes.begin(), bytes.end());
}

// NULL is absent; a value of another type is present and damaged, never taken for absent.
std::optional<Bytes> optionalBytesOf(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return bytesOf(column);
}

std::string textOf(const SQLite::Column& column) {
    if (!column.isText()) damagedRow();
    return column.getString();
}

std::int64_t intOf(const SQLite::Column& column) {
    if (!column.isInteger()) damagedRow();
    return column.getInt64();
}

std::int64_t intOr(const SQLite::Column& column, std::int64_t fallback) {
    return column.isNull() ? fallback : intOf(column);
}

int smallIntOf(const SQLite::Column& column) {
    const std::int64_t value = intOf(column);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) damagedRow();
    return static_cast<int>(value);
}

// Columns: id, public_key, pq_public_key, sealed_pq_secret.
crypto::Identity identityFromRow(const SQLite::Statement& row) {
    return {textOf(row.getColumn(0)), bytesOf(row.getColumn(1)), optionalBytesOf(row.getColumn(2)),
            optionalBytesOf(row.getColumn(3))};
}

// An unlock method's box holds one padded identity payload of a few hundred bytes; a value
// far past any padding bucket it could use is damage, and is not copied.
constexpr std::size_t kMaxWrappedPayloadBytes = 1 << 20;

// Columns: id, identity_id, wrapped_payload, updated_at.
crypto::UnlockMethod methodFromRow(const SQLite::Statement& row) {
    crypto::UnlockMethod method;
    method.id = textOf(row.getColumn(0));
    method.identityId = textOf(row.getColumn(1));
    method.kind = crypto::MethodKind::password;
    const SQLite::Column wrapped = row.getColumn(2);
    if (static_cast<std::size_t>(wrapped.getBytes()) > kMaxWrappedPayloadBytes) damagedRow();
    method.wrappedPayload = bytesOf(wrapped);
    // The stamp only orders a peer's version against this one; a damaged one reads as the
    // oldest, and the method still opens.
    const SQLite::Column updatedAt = row.getColumn(3);
    method.updatedAt = updatedAt.isInteger() ? updatedAt.getInt64() : 0;
    return method;
}

// Columns: credential_id, node_id, kind, sealed_meta, sealed_key, updated_at, version.
// A row that is not of these types, or names no kind, is damaged (see readableRow).
crypto::GrantRecord grantFromRow(const SQLite::Statement& row) {
    crypto::GrantRecord grant;
    grant.credentialId = textOf(row.getColumn(0));
    grant.nodeId = textOf(row.getColumn(1));
    grant.kind = crypto::fromName<crypto::GrantKind>(textOf(row.getColumn(2)));
    grant.sealedMeta = bytesOf(row.getColumn(3));
    grant.sealedKey = optionalBytesOf(row.getColumn(4));
    grant.updatedAt = intOr(row.getColumn(5), 0);
    grant.version = intOr(row.getColumn(6), crypto::GrantRecord::kVersionSealedBox);
    return grant;
}

// Columns: id, payload.
crypto::NodeRecord nodeFromRow(const SQLite::Statement& row) {
    return {textOf(row.getColumn(0)), bytesOf(row.getColumn(1))};
}

HistoryRecord historyFromRow(const SQLite::Statement& row) {
    return {textOf(row.getColumn(0)), bytesOf(row.getColumn(1))};
}

// The row as a record, or none when it is damaged (a damaged or hand-edited file): a
// column holds another type than every writer stores there, or a name no writer uses.
// Such a row is lost on its own; every read passes over it, so that one row never hides
// its whole table (and with the grants or the unlock methods, the whole vault).
template <typename Mapper>
auto readableRow(Mapper& map, const SQLite::Statement& row) -> std::optional<decltype(map(row))> {
    try {
        return map(row);
    } catch (const RowTypeError&) {
        return std::nullopt;
    } catch (const crypto::MalformedRecordError&) {
        return std::nullopt;
    }
}

// Every readable row of `sql`, its positional parameters bound to `texts`.
template <typename Mapper>
auto readAll(SQLite::Database& db, const char* sql, Mapper map, std::initializer_list<std::string> texts = {}) {
    SQLite::Statement query(db, sql);
    int index = 0;
    for (const std::string& text : texts) query.bind(++index, text);
    std::vector<decltype(map(query))> rows;
    while (query.executeStep()) {
        if (auto row = readableRow(map, query)) rows.push_back(std::move(*row));
    }
    return rows;
}

// Visits every row of `head` + "IN (?, ...)" over the ids, a batch per statement: SQLite
// caps the parameters of one statement, and 500 stays well below every build's cap.
// `first`, when given, is bound before the ids; `tail` follows the list.
template <typename Visit>
void visitIn(SQLite::Database& db, std::string_view head, const std::vector<std::string>& ids,
             const std::string* first, Visit visit, std::string_view tail = {}) {
    constexpr std::size_t kBatch = 500;
    const int offset = first != nullptr ? 1 : 0;
    for (std::size_t start = 0; start < ids.size(); start += kBatch) {
        const std::size_t count = std::min(kBatch, ids.size() - start);
        std::string sql(head);
        sql += " IN (?";
        for (std::size_t i = 1; i < count; ++i) sql += ",?";
        sql += ")";
        sql += tail;
        SQLite::Statement query(db, sql);
        if (first != nullptr) query.bind(1, *first);
        for (std::size_t i = 0; i < count; ++i) query.bind(static_cast<int>(i + 1) + offset, ids[start + i]);
        while (query.executeStep()) visit(query);
    }
}

// Runs a statement whose parameters are all text.
void execute(SQLite::Database& db, const char* sql, std::initializer_list<std::string> texts) {
    SQLite::Statement statement(db, sql);
    int index = 0;
    for (const std::string& text : texts) statement.bind(++index, text);
    statement.exec();
}

}  // namespace

bool VaultDao::vaultExists() {
    SQLite::Statement query(db(), "SELECT 1 FROM vault WHERE id = 1");
    return query.executeStep();
}

std::optional<crypto::VaultHeader> VaultDao::readHeader() {
    SQLite::Statement query(db(),
                            "SELECT schema_version, vault_id, salt, kdf_memory_kib, kdf_iterations, kdf_parallelism,"
                            " created_at, authority_public_key, authority_pq_public_key FROM vault WHERE id = 1");
    if (!query.executeStep()) return std::nullopt;
    crypto::KdfParams kdf;
    kdf.memoryKib = smallIntOf(query.getColumn(3));
    kdf.iterations = smallIntOf(query.getColumn(4));
    kdf.parallelism = smallIntOf(query.getColumn(5));
    // No writer stores parameters below the floor: such a header is damaged or weakened
    // by hand, and is said as such rather than in the key derivation's own words.
    try {
        kdf.validate();
    } catch (const crypto::InvalidParametersError&) {
        throw RowTypeError(RowTypeError::kDamagedRow);
    }
    crypto::VaultHeader header;
    header.version = intOf(query.getColumn(0));
    header.vaultId = textOf(query.getColumn(1));
    // Without its own salt no password opens the vault: a damaged one (not bytes, or not
    // the length every vault is made with) is said as such, not read as bytes that would
    // make every password look wrong or stop the key derivation in its own words.
    const SQLite::Column salt = query.getColumn(2);
    if (!salt.isBlob() || static_cast<std::size_t>(salt.getBytes()) != crypto::VaultCrypto::kSaltBytes) {
        throw RowTypeError(RowTypeError::kDamagedHeader);
    }
    header.salt = bytesOf(query.getColumn(2));
    header.kdf = kdf;
    header.createdAt = intOf(query.getColumn(6));
    header.authorityPublicKey = optionalBytesOf(query.getColumn(7));
    header.authorityPqPublicKey = optionalBytesOf(query.getColumn(8));
    return header;
}

void VaultDao::writeHeader(const crypto::VaultHeader& header) {
    SQLite::Statement statement(
        db(),
        "INSERT OR REPLACE INTO vault (id, schema_version, vault_id, salt, kdf_memory_kib, kdf_iterations,"
        " kdf_parallelism, created_at, authority_public_key, authority_pq_public_key)"
        " VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    statement.bind(1, static_cast<std::int64_t>(header.version));
    statement.bind(2, header.vaultId);
    bindBytes(statement, 3, header.salt);
    statement.bind(4, header.kdf.memoryKib);
    statement.bind(5, header.kdf.iterations);
    statement.bind(6, header.kdf.parallelism);
    statement.bind(7, static_cast<std::int64_t>(header.createdAt));
    bindOptionalBytes(statement, 8, header.authorityPublicKey);
    bindOptionalBytes(statement, 9, header.authorityPqPublicKey);
    statement.exec();
}

std::vector<crypto::Identity> VaultDao::readIdentities() {
    return readAll(db(), "SELECT id, public_key, pq_public_key, sealed_pq_secret FROM identities ORDER BY rowid",
                   identityFromRow);
}

void VaultDao::writeIdentity(const crypto::Identity& identity) {
    SQLite::Statement statement(
        db(),
        "INSERT INTO identities (id, public_key, pq_public_key, sealed_pq_secret) VALUES (?, ?, ?, ?)"
        " ON CONFLICT(id) DO UPDATE SET public_key = excluded.public_key, pq_public_key = excluded.pq_public_key,"
        " sealed_pq_secret = excluded.sealed_pq_secret");
    statement.bind(1, identity.id);
    bindBytes(statement, 2, identity.publicKey);
    bindOptionalBytes(statement, 3, identity.pqPublicKey);
    bindOptionalBytes(statement, 4, identity.sealedPqSecret);
    statement.exec();
    m_database->noteAccessChange();
}

void VaultDao::deleteIdentity(const std::string& id) {
    execute(db(), "DELETE FROM identities WHERE id = ?", {id});
    m_database->noteAccessChange();
    // Its grants went by cascade, each unnoted.
    m_database->forgetWrittenNodes();
}

std::vector<crypto::UnlockMethod> VaultDao::readMethods() {
    return readAll(db(), "SELECT id, identity_id, wrapped_payload, updated_at FROM unlock_methods ORDER BY rowid",
                   methodFromRow);
}

std::vector<crypto::UnlockMethod> VaultDao::readMethodsFor(const std::string& identityId) {
    return readAll(db(),
                   "SELECT id, identity_id, wrapped_payload, updated_at FROM unlock_methods"
                   " WHERE identity_id = ? ORDER BY rowid",
                   methodFromRow, {identityId});
}

void VaultDao::writeMethod(const crypto::UnlockMethod& method) {
    SQLite::Statement statement(
        db(), "INSERT OR REPLACE INTO unlock_methods (id, identity_id, wrapped_payload, updated_at) VALUES (?, ?, ?, ?)");
    statement.bind(1, method.id);
    statement.bind(2, method.identityId);
    bindBytes(statement, 3, method.wrappedPayload);
    statement.bind(4, static_cast<std::int64_t>(method.updatedAt));
    statement.exec();
    m_database->noteAccessChange();
}

void VaultDao::deleteMethod(const std::string& id) {
    execute(db(), "DELETE FROM unlock_methods WHERE id = ?", {id});
    m_database->noteAccessChange();
}

std::vector<crypto::GrantRecord> VaultDao::readAllGrants() { return readAllGrantsOn(db()); }

std::vector<crypto::GrantRecord> VaultDao::readAllGrantsOn(SQLite::Database& connection) {
    std::vector<crypto::GrantRecord> rows;
    visitAllGrantsOn(connection, [&](crypto::GrantRecord row) { rows.push_back(std::move(row)); });
    return rows;
}

void VaultDao::visitAllGrantsOn(SQLite::Database& connection, const std::function<void(crypto::GrantRecord)>& visit) {
    SQLite::Statement query(connection,
                            "SELECT credential_id, node_id, kind, sealed_meta, sealed_key, updated_at, version FROM grants"
                            " ORDER BY rowid");
    while (query.executeStep()) {
        if (std::optional<crypto::GrantRecord> grant = readableRow(grantFromRow, query)) visit(std::move(*grant));
    }
}

std::vector<crypto::GrantRecord> VaultDao::readGrantsFor(const std::string& credentialId) {
    return readAll(db(),
                   "SELECT credential_id, node_id, kind, sealed_meta, sealed_key, updated_at, version FROM grants"
                   " WHERE credential_id = ? ORDER BY node_id",
                   grantFromRow, {credentialId});
}

std::vector<crypto::GrantRecord> VaultDao::readGrantsOn(const std::string& nodeId) {
    return readAll(db(),
                   "SELECT credential_id, node_id, kind, sealed_meta, sealed_key, updated_at, version FROM grants"
                   " WHERE node_id = ? ORDER BY rowid",
                   grantFromRow, {nodeId});
}

void VaultDao::writeGrant(const crypto::GrantRecord& grant) {
    writeGrants({grant});
}

void VaultDao::writeGrants(const std::vector<crypto::GrantRecord>& grants) {
    if (grants.empty()) return;
    SQLite::Statement statement(db(),
                                "INSERT OR REPLACE INTO grants (credential_id, node_id, kind, sealed_meta, sealed_key,"
                                " updated_at, version) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const crypto::GrantRecord& grant : grants) {
        statement.bind(1, grant.credentialId);
        statement.bind(2, grant.nodeId);
        statement.bind(3, std::string(crypto::nameOf(grant.kind)));
        bindBytes(statement, 4, grant.sealedMeta);
        bindOptionalBytes(statement, 5, grant.sealedKey);
        statement.bind(6, static_cast<std::int64_t>(grant.updatedAt));
        statement.bind(7, static_cast<std::int64_t>(grant.version));
        statement.exec();
        statement.reset();
        m_database->noteNodeWritten(grant.nodeId);
    }
    m_database->noteAccessChange();
}

void VaultDao::deleteGrant(const std::string& credentialId, const std::string& nodeId) {
    execute(db(), "DELETE FROM grants WHERE credential_id = ? AND node_id = ?", {credentialId, nodeId});
    m_database->noteAccessChange();
    m_database->noteNodeWritten(nodeId);
}

std::optional<crypto::GrantRecord> VaultDao::readGrant(const std::string& credentialId, const std::string& nodeId) {
    auto rows = readAll(db(),
                        "SELECT credential_id, node_id, kind, sealed_meta, sealed_key, updated_at, version FROM grants"
                        " WHERE credential_id = ? AND node_id = ?",
                        grantFromRow, {credentialId, nodeId});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::vector<crypto::GrantRecord> VaultDao::readGrantsOn(const std::string& credentialId,
                                                       const std::vector<std::string>& nodeIds) {
    std::vector<crypto::GrantRecord> grants;
    visitIn(db(),
            "SELECT credential_id, node_id, kind, sealed_meta, sealed_key, updated_at, version FROM grants"
            " WHERE credential_id = ? AND node_id",
            nodeIds, &credentialId, [&](const SQLite::Statement& row) {
                if (std::optional<crypto::GrantRecord> grant = readableRow(grantFromRow, row)) {
                    grants.push_back(std::move(*grant));
                }
            });
    return grants;
}

std::unordered_map<std::string, std::vector<crypto::GrantRecord>> VaultDao::readGrantsByNode(
    const std::vector<std::string>& nodeIds) {
    // Each batch in the order written, so each node's grants are too.
    std::unordered_map<std::string, std::vector<crypto::GrantRecord>> byNode;
    visitIn(db(),
            "SELECT credential_id, node_id, kind, sealed_meta, sealed_key, updated_at, version FROM grants"
            " WHERE node_id",
            nodeIds, nullptr, [&](const SQLite::Statement& row) {
                std::optional<crypto::GrantRecord> grant = readableRow(grantFromRow, row);
                if (!grant) return;
                std::vector<crypto::GrantRecord>& grants = byNode[grant->nodeId];
                grants.push_back(std::move(*grant));
            },
            " ORDER BY rowid");
    return byNode;
}

namespace {

std::string_view textViewOf(const SQLite::Column& column) {
    if (!column.isText()) damagedRow();
    return {column.getText(), static_cast<std::size_t>(column.getBytes())};
}

bool sameBytes(ByteView a, const Bytes& b) { return std::ranges::equal(a, b); }

// Columns: credential_id, node_id, kind, sealed_meta, sealed_key, updated_at, version, node id,
// node payload, cache digest, cache box.
VaultDao::GrantWithNodeView grantWithNodeViewOf(const SQLite::Statement& row) {
    VaultDao::GrantWithNodeView view;
    view.credentialId = textViewOf(row.getColumn(0));
    view.nodeId = textViewOf(row.getColumn(1));
    view.kind = crypto::fromName<crypto::GrantKind>(std::string(textViewOf(row.getColumn(2))));
    view.sealedMeta = bytesViewOf(row.getColumn(3));
    if (!row.getColumn(4).isNull()) view.sealedKey = bytesViewOf(row.getColumn(4));
    view.updatedAt = intOr(row.getColumn(5), 0);
    view.version = intOr(row.getColumn(6), crypto::GrantRecord::kVersionSealedBox);
    if (!row.getColumn(7).isNull()) {
        view.rowId = textViewOf(row.getColumn(7));
        view.payload = bytesViewOf(row.getColumn(8));
    }
    // A cache column of another type reads as no entry.
    const SQLite::Column digest = row.getColumn(9);
    const SQLite::Column box = row.getColumn(10);
    if (digest.isBlob() && box.isBlob()) {
        view.cacheDigest = bytesViewOf(digest);
        view.cacheBox = bytesViewOf(box);
    }
    return view;
}

// The first page starts at the first id, "" included.
// This device's cache entry comes in the same row visit: the first view opens no grant
// twice to find it.
constexpr const char* kGrantsWithNodesFrom =
    "SELECT g.credential_id, g.node_id, g.kind, g.sealed_meta, g.sealed_key, g.updated_at, g.version, n.id,"
    " n.payload, c.digest, c.box FROM grants g LEFT JOIN nodes n ON n.id = g.node_id"
    " LEFT JOIN grant_cache c ON c.credential_id = g.credential_id AND c.node_id = g.node_id"
    " WHERE g.credential_id = ? AND g.node_id >= ? ORDER BY g.node_id LIMIT ?";
constexpr const char* kGrantsWithNodesAfter =
    "SELECT g.credential_id, g.node_id, g.kind, g.sealed_meta, g.sealed_key, g.updated_at, g.version, n.id,"
    " n.payload, c.digest, c.box FROM grants g LEFT JOIN nodes n ON n.id = g.node_id"
    " LEFT JOIN grant_cache c ON c.credential_id = g.credential_id AND c.node_id = g.node_id"
    " WHERE g.credential_id = ? AND g.node_id > ? ORDER BY g.node_id LIMIT ?";
constexpr const char* kGrantsWithNodesBetween =
    "SELECT g.credential_id, g.node_id, g.kind, g.sealed_meta, g.sealed_key, g.updated_at, g.version, n.id,"
    " n.payload, c.digest, c.box FROM grants g LEFT JOIN nodes n ON n.id = g.node_id"
    " LEFT JOIN grant_cache c ON c.credential_id = g.credential_id AND c.node_id = g.node_id"
    " WHERE g.credential_id = ? AND g.node_id >= ? AND g.node_id < ? ORDER BY g.node_id";

}  // namespace

bool VaultDao::GrantWithNodeView::sameGrant(const crypto::GrantRecord& grant) const {
    if (grant.credentialId != credentialId || grant.nodeId != nodeId || grant.kind != kind ||
        grant.version != version || grant.updatedAt != updatedAt || !sameBytes(sealedMeta, grant.sealedMeta)) {
        return false;
    }
    if (sealedKey.has_value() != grant.sealedKey.has_value()) return false;
    return !sealedKey || sameBytes(*sealedKey, *grant.sealedKey);
}

bool VaultDao::GrantWithNodeView::sameNode(const std::optional<crypto::NodeRecord>& node) const {
    if (rowId.has_value() != node.has_value()) return false;
    return !node || (node->id == *rowId && sameBytes(payload, node->sealed));
}

VaultDao::GrantWithNode VaultDao::GrantWithNodeView::copy() const {
    GrantWithNode owned;
    owned.grant.credentialId = std::string(credentialId);
    owned.grant.nodeId = std::string(nodeId);
    owned.grant.kind = kind;
    owned.grant.version = version;
    owned.grant.sealedMeta = Bytes(sealedMeta.begin(), sealedMeta.end());
    if (sealedKey) owned.grant.sealedKey = Bytes(sealedKey->begin(), sealedKey->end());
    owned.grant.updatedAt = updatedAt;
    if (rowId) owned.node = crypto::NodeRecord{std::string(*rowId), Bytes(payload.begin(), payload.end())};
    return owned;
}

int VaultDao::visitGrantsWithNodes(const std::string& credentialId, const std::string& afterNodeId, int limit,
                                   const std::function<void(const GrantWithNodeView&)>& visit) {
    return visitGrantsWithNodesOn(db(), credentialId, afterNodeId, limit, visit);
}

int VaultDao::visitGrantsWithNodesOn(SQLite::Database& connection, const std::string& credentialId,
                                     const std::string& afterNodeId, int limit,
                                     const std::function<void(const GrantWithNodeView&)>& visit) {
    SQLite::Statement query(connection, afterNodeId.empty() ? kGrantsWithNodesFrom : kGrantsWithNodesAfter);
    query.bind(1, credentialId);
    query.bind(2, afterNodeId);
    // A negative limit is no limit.
    query.bind(3, limit > 0 ? limit : -1);
    int count = 0;
    while (query.executeStep()) {
        if (std::optional<GrantWithNodeView> view = readableRow(grantWithNodeViewOf, query)) visit(*view);
        ++count;
    }
    return count;
}

int VaultDao::visitGrantRangeWithNodesOn(SQLite::Database& connection, const std::string& credentialId,
                                         const std::string& from, const std::optional<std::string>& before,
                                         const std::function<void(const GrantWithNodeView&)>& visit) {
    // Both bounds compare as the column's binary collation, byte by byte, as std::string does.
    SQLite::Statement query(connection, before ? kGrantsWithNodesBetween : kGrantsWithNodesFrom);
    query.bind(1, credentialId);
    query.bind(2, from);
    if (before) {
        query.bind(3, *before);
    } else {
        query.bind(3, -1);
    }
    int count = 0;
    while (query.executeStep()) {
        if (std::optional<GrantWithNodeView> view = readableRow(grantWithNodeViewOf, query)) visit(*view);
        ++count;
    }
    return count;
}

std::vector<VaultDao::GrantWithNode> VaultDao::readGrantsWithNodes(const std::string& credentialId) {
    return readGrantsWithNodesAfter(credentialId, "", 0);
}

std::vector<VaultDao::GrantWithNode> VaultDao::readGrantsWithNodesAfter(const std::string& credentialId,
                                                                        const std::string& afterNodeId, int limit) {
    std::vector<GrantWithNode> rows;
    visitGrantsWithNodes(credentialId, afterNodeId, limit,
                         [&](const GrantWithNodeView& row) { rows.push_back(row.copy()); });
    return rows;
}

int VaultDao::writeGrantCacheOn(SQLite::Database& connection, std::span<const GrantCacheRow> rows) {
    if (rows.empty()) return 0;
    // Only beside its grant: a grant deleted since it was opened leaves no entry (and the
    // foreign key would refuse one). A grant replaced meanwhile gets an entry for its old
    // boxes, which no longer opens and is written over the next time.
    SQLite::Statement statement(connection,
                                "INSERT OR REPLACE INTO grant_cache (credential_id, node_id, digest, box)"
                                " SELECT ?1, ?2, ?3, ?4 WHERE EXISTS"
                                " (SELECT 1 FROM grants WHERE credential_id = ?1 AND node_id = ?2)");
    int written = 0;
    for (const GrantCacheRow& row : rows) {
        statement.bind(1, row.credentialId);
        statement.bind(2, row.nodeId);
        bindBytes(statement, 3, row.digest);
        bindBytes(statement, 4, row.box);
        written += statement.exec();
        statement.reset();
    }
    return written;
}

std::optional<crypto::NodeRecord> VaultDao::readNode(const std::string& id) {
    auto rows = readAll(db(), "SELECT id, payload FROM nodes WHERE id = ?", nodeFromRow, {id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::vector<crypto::NodeRecord> VaultDao::readNodes(const std::vector<std::string>& ids) {
    return readNodesOn(db(), ids);
}

std::vector<crypto::NodeRecord> VaultDao::readNodesOn(SQLite::Database& connection, const std::vector<std::string>& ids) {
    std::unordered_map<std::string, crypto::NodeRecord> found;
    visitIn(connection, "SELECT id, payload FROM nodes WHERE id", ids, nullptr, [&](const SQLite::Statement& query) {
        std::optional<crypto::NodeRecord> row = readableRow(nodeFromRow, query);
        if (row) found.emplace(row->id, std::move(*row));
    });
    std::vector<crypto::NodeRecord> rows;
    rows.reserve(found.size());
    for (const std::string& id : ids) {
        const auto it = found.find(id);
        if (it == found.end()) continue;
        rows.push_back(std::move(it->second));
        found.erase(it);
    }
    return rows;
}

std::vector<crypto::NodeRecord> VaultDao::readAllNodes() {
    return readAll(db(), "SELECT id, payload FROM nodes ORDER BY rowid", nodeFromRow);
}

void VaultDao::writeNode(const crypto::NodeRecord& node) {
    SQLite::Statement statement(
        db(), "INSERT INTO nodes (id, payload) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET payload = excluded.payload");
    statement.bind(1, node.id);
    bindBytes(statement, 2, node.sealed);
    statement.exec();
    m_database->noteNodeWritten(node.id);
}

void VaultDao::writeNodes(const std::vector<crypto::NodeRecord>& nodes) {
    SQLite::Statement statement(
        db(), "INSERT INTO nodes (id, payload) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET payload = excluded.payload");
    for (const crypto::NodeRecord& node : nodes) {
        statement.bind(1, node.id);
        bindBytes(statement, 2, node.sealed);
        statement.exec();
        statement.reset();
        m_database->noteNodeWritten(node.id);
    }
}

void VaultDao::deleteNode(const std::string& id) {
    execute(db(), "DELETE FROM nodes WHERE id = ?", {id});
    // Grants have no foreign key on nodes (some name pseudo-nodes), so they go here.
    execute(db(), "DELETE FROM grants WHERE node_id = ?", {id});
    m_database->noteAccessChange();
    m_database->noteNodeWritten(id);
}

std::optional<std::string> VaultDao::readSetting(const std::string& key) {
    auto values = readAll(
        db(), "SELECT value FROM settings WHERE key = ?",
        [](const SQLite::Statement& row) { return textOf(row.getColumn(0)); }, {key});
    // A damaged value (not text) was passed over: the setting reads as never written.
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

void VaultDao::writeSetting(const std::string& key, const std::string& value) {
    execute(db(), "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value});
}

std::vector<HistoryRecord> VaultDao::readAllHistory() { return readAllHistoryOn(db()); }

std::vector<HistoryRecord> VaultDao::readAllHistoryOn(SQLite::Database& connection) {
    std::vector<HistoryRecord> rows;
    visitAllHistoryOn(connection, [&](HistoryRecord row) { rows.push_back(std::move(row)); });
    return rows;
}

void VaultDao::visitAllHistoryOn(SQLite::Database& connection, const std::function<void(HistoryRecord)>& visit) {
    SQLite::Statement query(connection, "SELECT id, sealed FROM history ORDER BY rowid");
    while (query.executeStep()) {
        if (std::optional<HistoryRecord> row = readableRow(historyFromRow, query)) visit(std::move(*row));
    }
}

std::optional<HistoryRecord> VaultDao::readHistory(const std::string& id) {
    auto rows = readAll(db(), "SELECT id, sealed FROM history WHERE id = ?", historyFromRow, {id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void VaultDao::writeHistory(const HistoryRecord& record) {
    writeHistories({record});
}

void VaultDao::writeHistories(const std::vector<HistoryRecord>& records) {
    if (records.empty()) return;
    SQLite::Statement statement(db(), "INSERT INTO history (id, sealed) VALUES (?, ?) ON CONFLICT(id) DO NOTHING");
    for (const HistoryRecord& record : records) {
        statement.bind(1, record.id);
        bindBytes(statement, 2, record.sealed);
        statement.exec();
        statement.reset();
    }
}

void VaultDao::pruneHistory() {
    SQLite::Statement statement(
        db(), "DELETE FROM history WHERE rowid NOT IN (SELECT rowid FROM history ORDER BY rowid DESC LIMIT ?)");
    statement.bind(1, kHistoryKept);
    statement.exec();
}

void VaultDao::visitContentHolders(const std::vector<std::string>& credentialIds,
                                   const std::function<void(std::string_view, std::string_view)>& visit) {
    visitIn(db(), "SELECT credential_id, node_id FROM grants WHERE kind = 'content' AND credential_id",
            credentialIds, nullptr,
            [&](const SQLite::Statement& row) {
                const SQLite::Column credential = row.getColumn(0);
                const SQLite::Column node = row.getColumn(1);
                if (credential.isText() && node.isText()) visit(textViewOf(credential), textViewOf(node));
            },
            " ORDER BY rowid");
}

}  // namespace ostrel
