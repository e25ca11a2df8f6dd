#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/data/database/history_record.h"
#include "application/data/database/ostrel_database.h"

namespace ostrel {

// A stored value does not have the storage type its column is read as (text where
// bytes are expected, NULL in a required column).
class RowTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads and writes the vault tables as records. Every statement is a fixed SQL
// text with positional parameters. The DAO seals nothing and opens no
// transaction of its own: callers wrap multi-statement changes in
// OstrelDatabase::transaction. SQLite's errors propagate unchanged.
//
// Cheap to make: every service holds its own instance over the one database, and
// each instance counts only the identity and unlock-method changes made through
// itself (generation()).
class VaultDao {
public:
    // History keeps this many of the newest rows.
    static constexpr int kHistoryKept = 500;

    // The database is shared, not owned, and never closed here.
    explicit VaultDao(OstrelDatabase& database) : m_database(&database) {}

    OstrelDatabase& database() const { return *m_database; }

    // Identity and unlock-method writes and deletes made through this instance;
    // rises by one after each successful statement, never falls.
    std::int64_t generation() const { return m_generation; }

    // The stored value; an empty value comes back empty, a missing row as none.
    std::optional<std::string> readSetting(const std::string& key);
    void writeSetting(const std::string& key, const std::string& value);

    // Oldest first.
    std::vector<HistoryRecord> readAllHistory();
    // An id already present keeps its first row.
    void writeHistory(const HistoryRecord& record);
    // Keeps the kHistoryKept newest rows (by insertion, not by any time inside the
    // sealed events) and deletes the rest.
    void pruneHistory();

private:
    SQLite::Database& db() const { return m_database->connection(); }

    OstrelDatabase* m_database;
    std::int64_t m_generation = 0;
};

}  // namespace ostrel
