/*
 * Keeps the deletion records in one table and answers questions about them through SQL, preparing
 * a statement on the shared connection for each call. Single lookups query the table directly,
 * while the index loads all readable records once into sets by kind, so that repeated lookups need
 * no query. That index is a snapshot: records added or forgotten later do not show in it.
 */
#include "application/data/merge/deletion_log.h"

#include <SQLiteCpp/Statement.h>

namespace ostrel {

std::vector<DeletionRecord> DeletionLog::readAll() {
    SQLite::Statement query(m_database->connection(), "SELECT kind, id, at FROM sync_deletions ORDER BY rowid");
    std::vector<DeletionRecord> records;
    while (query.executeStep()) {
        // A damaged record (a value of another type than its trigger writes) is passed over.
        if (!query.getColumn(0).isText() || !query.getColumn(1).isText() || !query.getColumn(2).isInteger()) continue;
        // SQLite converts on reading, so without the type check a text in the time column could
        // come back as 0.
        records.push_back(DeletionRecord{.kind = query.getColumn(0).getString(),
                                         .id = query.getColumn(1).getString(),
                                         .at = query.getColumn(2).getInt64()});
    }
    return records;
}

bool DeletionLog::contains(const std::string& kind, const std::string& id) {
    SQLite::Statement query(m_database->connection(), "SELECT 1 FROM sync_deletions WHERE kind = ? AND id = ?");
    query.bind(1, kind);
    query.bind(2, id);
    return query.executeStep();
}

bool DeletionLog::holdsRow(const std::string& kind, const std::string& id) {
    // A table name cannot be bound as a parameter, so each kind picks a fixed statement. An
    // unknown kind yields false without a query.
    const char* sql = kind == DeletionRecord::kNode       ? "SELECT 1 FROM nodes WHERE id = ?"
                      : kind == DeletionRecord::kIdentity ? "SELECT 1 FROM identities WHERE id = ?"
                      : kind == DeletionRecord::kMethod   ? "SELECT 1 FROM unlock_methods WHERE id = ?"
                                                          : nullptr;
    if (sql == nullptr) return false;
    SQLite::Statement query(m_database->connection(), sql);
    query.bind(1, id);
    return query.executeStep();
}

void DeletionLog::add(const DeletionRecord& record) {
    // With a record stored at 100, adding the same kind and id at 200 leaves 100 in place and
    // raises no error.
    SQLite::Statement insert(m_database->connection(),
                             "INSERT OR IGNORE INTO sync_deletions (kind, id, at) VALUES (?, ?, ?)");
    insert.bind(1, record.kind);
    insert.bind(2, record.id);
    insert.bind(3, static_cast<int64_t>(record.at));
    insert.exec();
}

// No transaction is opened here: if one delete throws, the earlier ones stand unless the caller
// holds a transaction. An empty list deletes nothing.
void DeletionLog::forget(const std::string& kind, const std::vector<std::string>& ids) {
    SQLite::Statement remove(m_database->connection(), "DELETE FROM sync_deletions WHERE kind = ? AND id = ?");
    for (const std::string& id : ids) {
        remove.bind(1, kind);
        remove.bind(2, id);
        remove.exec();
        // The statement is reused, and SQLite refuses new bindings on one that has run until it is
        // reset.
        remove.reset();
    }
}

bool DeletionLog::Index::has(const DeletionRecord& record) const {
    if (record.kind == DeletionRecord::kNode) return nodes.contains(record.id);
    if (record.kind == DeletionRecord::kIdentity) return identities.contains(record.id);
    if (record.kind == DeletionRecord::kMethod) return methods.contains(record.id);
    // A kind without a set counts as absent, matching how the index leaves such records out.
    return false;
}

DeletionLog::Index DeletionLog::index() {
    Index index;
    // The records belong to this loop alone, so their ids can be moved out; the kind is compared
    // before its id is taken.
    for (DeletionRecord& record : readAll()) {
        if (record.kind == DeletionRecord::kNode) index.nodes.insert(std::move(record.id));
        else if (record.kind == DeletionRecord::kIdentity) index.identities.insert(std::move(record.id));
        else if (record.kind == DeletionRecord::kMethod) index.methods.insert(std::move(record.id));
    }
    return index;
}

}  // namespace ostrel
