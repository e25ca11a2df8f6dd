/*
 * Records changed rows through SQLite triggers, so a write is noticed whichever code on the
 * connection made it. The constructor creates one temporary table and, for each watched table, an
 * insert, a delete and an update trigger that write a tag and up to two key columns. Draining
 * reads the distinct records, turns tags back into enum values and empties the table. The records
 * share the connection's transactions, so rolling back a write also takes back its record.
 */
#include "application/data/sync/row_change_log.h"

#include <atomic>

#include <SQLiteCpp/Statement.h>

namespace ostrel {

namespace {

// One watched table: the tag stored with its records and the SQL that yields the key. Tables
// tagged "o" store no key, so their records say only that something in that group changed.
struct Watched {
    const char* table;
    const char* tag;
    // The columns that name a row, as SQL over NEW or OLD ("%" stands for either).
    const char* first;
    const char* second;
};

constexpr Watched kWatched[] = {
    {"nodes", "n", "%.id", "''"},
    {"grants", "g", "%.credential_id", "%.node_id"},
    {"history", "h", "%.id", "''"},
    {"sync_deletions", "d", "%.kind", "%.id"},
    {"identities", "o", "''", "''"},
    {"unlock_methods", "o", "''", "''"},
    {"settings", "o", "''", "''"},
    {"vault", "o", "''", "''"},
};

// For example, "%.id" with "NEW" becomes "NEW.id", while the literal '' has no "%" and passes
// through unchanged.
std::string over(const char* columns, const char* row) {
    std::string out;
    for (const char* c = columns; *c != '\0'; ++c) {
        if (*c == '%') out += row;
        else out.push_back(*c);
    }
    return out;
}

// Must agree with the tags in kWatched: a new tag without a branch here would be reported as
// other.
RowChangeLog::Table tableOf(const std::string& tag) {
    if (tag == "n") return RowChangeLog::Table::node;
    if (tag == "g") return RowChangeLog::Table::grant;
    if (tag == "h") return RowChangeLog::Table::history;
    if (tag == "d") return RowChangeLog::Table::deletion;
    return RowChangeLog::Table::other;
}

}  // namespace

RowChangeLog::RowChangeLog(OstrelDatabase& database) : m_database(database) {
    // Counted across the whole process, so two logs never share a table or trigger name, even on
    // one connection.
    static std::atomic<int> next{0};
    const std::string suffix = std::to_string(next++);
    m_table = "sync_changes_" + suffix;
    SQLite::Database& db = m_database.connection();
    db.exec("CREATE TEMP TABLE " + m_table +
            " (t TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL)");
    for (const Watched& watched : kWatched) {
        const auto record = [&](const char* row) {
            // No key and so no conflict: an outer statement's conflict rule would apply
            // to the trigger's insert too. Repeats are folded when the log is read.
            return "INSERT INTO " + m_table + " VALUES ('" + watched.tag + "', " +
                   over(watched.first, row) + ", " + over(watched.second, row) + ");";
        };
        // An update may change the key itself, so both sides are recorded: a node going from id a
        // to b logs a and b. With the key unchanged, the two equal records fold into one on
        // reading.
        const std::pair<const char*, std::string> events[] = {
            {"INSERT", record("NEW")},
            {"DELETE", record("OLD")},
            {"UPDATE", record("OLD") + " " + record("NEW")},
        };
        for (const auto& [event, body] : events) {
            const std::string name = m_table + "_" + watched.table + "_" + event;
            db.exec("CREATE TEMP TRIGGER " + name + " AFTER " + event + " ON main." + watched.table + " BEGIN " +
                    body + " END");
            m_triggers.push_back(name);
        }
    }
}

RowChangeLog::~RowChangeLog() {
    // Closing the connection has already removed its temporary objects, so nothing is left to
    // drop.
    if (!m_database.isOpen()) return;
    try {
        SQLite::Database& db = m_database.connection();
        for (const std::string& trigger : m_triggers) db.exec("DROP TRIGGER IF EXISTS temp." + trigger);
        db.exec("DROP TABLE IF EXISTS temp." + m_table);
    } catch (const std::exception&) {
        // The connection goes with its temporary tables anyway.
    }
}

std::vector<RowChangeLog::Change> RowChangeLog::drain() {
    SQLite::Database& db = m_database.connection();
    std::vector<Change> changes;
    SQLite::Statement query(db, "SELECT DISTINCT t, a, b FROM temp." + m_table);
    while (query.executeStep()) {
        changes.push_back(Change{tableOf(query.getColumn(0).getString()), query.getColumn(1).getString(),
                                 query.getColumn(2).getString()});
    }
    // Clears all records, not just those read, so no watched write may happen on this connection
    // between the query and this line.
    if (!changes.empty()) db.exec("DELETE FROM temp." + m_table);
    return changes;
}

}  // namespace ostrel
