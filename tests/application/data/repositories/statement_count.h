/*
 * Hooks SQLite's statement trace on the database's connection and tallies matching SQL as each
 * statement starts to run.
 */
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "application/data/database/ostrel_database.h"

namespace ostrel::test {

// Counts, while it lives, the statements the database runs whose text holds `fragment`.
class StatementCount {
public:
    StatementCount(OstrelDatabase& db, std::string fragment)
        : m_handle(db.connection().getHandle()), m_fragment(std::move(fragment)) {
        // A connection holds one trace callback, so a second counter on the same connection
        // silences the first.
        sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementCount::traced, this);
    }
    ~StatementCount() { sqlite3_trace_v2(m_handle, 0, nullptr, nullptr); }
    // SQLite keeps this object's address as the callback context, so it must stay in place.
    StatementCount(const StatementCount&) = delete;
    StatementCount& operator=(const StatementCount&) = delete;

    int count() const { return m_count; }

private:
    static int traced(unsigned, void* context, void*, void* sql) {
        auto* self = static_cast<StatementCount*>(context);
        // The text is the unexpanded SQL, so a fragment cannot match bound values.
        if (std::string_view(static_cast<const char*>(sql)).find(self->m_fragment) != std::string_view::npos) {
            ++self->m_count;
        }
        return 0;
    }

    sqlite3* m_handle;
    std::string m_fragment;
    int m_count = 0;
};

}  // namespace ostrel::test
