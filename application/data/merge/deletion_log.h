#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "application/data/database/ostrel_database.h"
#include "application/data/merge/deletion_record.h"

namespace ostrel {

// The stored deletion records (table sync_deletions). The database's triggers add one for
// every node, identity and unlock-method row deleted; sync adds the peers' records.
class DeletionLog {
public:
    explicit DeletionLog(OstrelDatabase& database) : m_database(&database) {}

    // In insertion order.
    std::vector<DeletionRecord> readAll();
    bool contains(const std::string& kind, const std::string& id);
    // Whether the row a record of this kind names is stored here.
    bool holdsRow(const std::string& kind, const std::string& id);
    // A record already present keeps its first time.
    void add(const DeletionRecord& record);
    // Drops the records of rows removed by a local repair rather than by a person: those
    // rows are to come back from a peer, not to be deleted everywhere.
    void forget(const std::string& kind, const std::vector<std::string>& ids);

    // The ids of one kind, for lookups during an apply.
    struct Index {
        std::unordered_set<std::string> nodes;
        std::unordered_set<std::string> identities;
        std::unordered_set<std::string> methods;
        bool has(const DeletionRecord& record) const;
    };
    Index index();

private:
    OstrelDatabase* m_database;
};

}  // namespace ostrel
