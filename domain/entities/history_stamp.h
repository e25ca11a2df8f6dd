#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/common/secure_json.h"
#include "domain/entities/history_entry.h"

namespace ostrel::domain {

// Who acts in a tree write: made once per write from the open session, and turned into
// the history entry that the write appends.
struct HistoryStamp {
    // Shown when the device has no name of its own.
    static constexpr const char* kDefaultDeviceName = "This device";
    // The profile label of every master-flagged credential.
    static constexpr const char* kMasterLabel = "Master";

    std::string deviceName;
    std::string profileLabel;
    std::string credentialId;
    bool isMaster = false;

    // The optional parts of an entry.
    struct Snapshot {
        std::optional<std::string> description;
        std::optional<std::string> detail;
        std::optional<std::string> name;
        std::vector<crypto::SecureJson> fields;
    };

    // An entry of this actor: the action at `at` (ms) with the given detail and snapshot.
    HistoryEntry entry(HistoryAction action, std::int64_t at, Snapshot snapshot = {}) const;

    bool operator==(const HistoryStamp&) const = default;
};

}  // namespace ostrel::domain
