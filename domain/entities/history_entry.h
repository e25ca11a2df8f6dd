#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/common/secure_json.h"
#include "domain/entities/history_action.h"

namespace ostrel::domain {

// One entry of an item's own history, kept inside the item's sealed payload: who did
// what, on which device, and for creations and edits a snapshot of the item from which
// an earlier version can be shown and restored.
//
// JSON form, keys in this order: "t" time (ms), "a" action name, "d" device name,
// "p" profile label, "c" credential id, "m" master flag, then "x" detail, "nm" name and
// "ds" description when present, and "fl" fields when not empty.
struct HistoryEntry {
    // Milliseconds since the Unix epoch.
    std::int64_t at = 0;
    HistoryAction action = HistoryAction::edited;
    std::string deviceName;
    // "Master" for a master-flagged credential, else the credential's label.
    std::string profileLabel;
    std::string credentialId;
    bool isMaster = false;
    // A short detail: for `copied`, the label of the copied field.
    std::optional<std::string> detail;
    // Snapshot of the item after the action.
    std::optional<std::string> name;
    std::optional<std::string> description;
    // The item's live fields after the action, as secret field JSON objects, held in
    // memory that is zeroed when freed: they carry the values.
    std::vector<crypto::SecureJson> fields;

    nlohmann::ordered_json toJson() const;
    // The same in zeroing memory, for the sealed payload.
    crypto::SecureJson toSecureJson() const;
    // Lenient about "t" (an integer, else 0), "m" (exactly true, else false) and "fl"
    // (anything but a list is empty); an absent "a" reads as edited. A present value of
    // the wrong type under "a", "d", "p", "c", "x", "nm" or "ds", an "fl" element that is
    // not an object, or a map that is not an object throws the JSON library's type_error.
    static HistoryEntry fromJson(const nlohmann::ordered_json& json);
    static HistoryEntry fromJson(const crypto::SecureJson& json);

    // `at` as a point in time, at millisecond precision.
    std::chrono::sys_time<std::chrono::milliseconds> time() const {
        return std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(at));
    }

    bool operator==(const HistoryEntry&) const = default;
};

}  // namespace ostrel::domain
