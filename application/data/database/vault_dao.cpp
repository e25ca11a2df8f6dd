#include "application/data/database/vault_dao.h"

#include <SQLiteCpp/Statement.h>

namespace ostrel {

namespace {

// sqlite3_bind_blob binds NULL for a null pointer, which an empty vector may
// have; an empty value must still be an (empty) BLOB.
void bindBytes(SQLite::Statement& statement, int index, ByteView bytes) {
    static const std::uint8_t kNothing = 0;
    statement.bind(index, bytes.empty() ? &kNothing : bytes.data(), static_cast<int>(bytes.size()));
}

Bytes bytesOf(const SQLite::Column& column) {
    if (!column.isBlob())
        throw RowTypeError(std::string("column ") + column.getName() + " does not hold bytes");
    const auto* data = static_cast<const std::uint8_t*>(column.getBlob());
    return Bytes(data, data + column.getBytes());
}

std::string textOf(const SQLite::Column& column) {
    if (!column.isText())
        throw RowTypeError(std::string("column ") + column.getName() + " does not hold text");
    return column.getString();
}

}  // namespace

std::optional<std::string> VaultDao::readSetting(const std::string& key) {
    SQLite::Statement query(db(), "SELECT value FROM settings WHERE key = ?");
    query.bind(1, key);
    if (!query.executeStep()) return std::nullopt;
    return textOf(query.getColumn(0));
}

void VaultDao::writeSetting(const std::string& key, const std::string& value) {
    SQLite::Statement statement(db(), "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
    statement.bind(1, key);
    statement.bind(2, value);
    statement.exec();
}

std::vector<HistoryRecord> VaultDao::readAllHistory() {
    SQLite::Statement query(db(), "SELECT id, sealed FROM history ORDER BY rowid");
    std::vector<HistoryRecord> records;
    while (query.executeStep()) records.push_back({textOf(query.getColumn(0)), bytesOf(query.getColumn(1))});
    return records;
}

void VaultDao::writeHistory(const HistoryRecord& record) {
    SQLite::Statement statement(db(), "INSERT INTO history (id, sealed) VALUES (?, ?) ON CONFLICT(id) DO NOTHING");
    statement.bind(1, record.id);
    bindBytes(statement, 2, record.sealed);
    statement.exec();
}

void VaultDao::pruneHistory() {
    SQLite::Statement statement(
        db(), "DELETE FROM history WHERE rowid NOT IN (SELECT rowid FROM history ORDER BY rowid DESC LIMIT ?)");
    statement.bind(1, kHistoryKept);
    statement.exec();
}

}  // namespace ostrel
