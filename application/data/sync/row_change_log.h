#pragma once

#include <string>
#include <vector>

#include "application/data/database/ostrel_database.h"

namespace ostrel {

// Which synced rows were written or deleted since the log was last drained, recorded by
// temporary triggers on the connection: they live as long as the connection and never
// reach the file. Each log has its own table and triggers, so that two readers of one
// connection never take each other's records.
class RowChangeLog {
public:
    enum class Table {
        node,      // first: the node id
        grant,     // first: the credential id, second: the node id
        history,   // first: the event id
        deletion,  // first: the kind, second: the id
        other,     // a row of the small tables (identities, methods, settings, header)
    };
    struct Change {
        Table table;
        std::string first;
        std::string second;
    };

    explicit RowChangeLog(OstrelDatabase& database);
    ~RowChangeLog();
    RowChangeLog(const RowChangeLog&) = delete;
    RowChangeLog& operator=(const RowChangeLog&) = delete;

    // What was recorded, each row once, and forgets it.
    std::vector<Change> drain();

private:
    OstrelDatabase& m_database;
    std::string m_table;
    std::vector<std::string> m_triggers;
};

}  // namespace ostrel
