#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// A row this account deleted on purpose: its id may never be written again on any device
// of the account, and every device that still holds it deletes it when the record reaches
// it. Ids are random and never reused, so the record needs no end.
struct DeletionRecord {
    // Which table: nodes, identities (with their methods and grants), unlock methods.
    static constexpr const char* kNode = "n";
    static constexpr const char* kIdentity = "i";
    static constexpr const char* kMethod = "u";

    std::string kind;
    std::string id;
    // Wall-clock milliseconds of the deletion on the device that made it.
    std::int64_t at = 0;

    bool operator==(const DeletionRecord&) const = default;
};

}  // namespace ostrel
