#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel {

// What happened between this device and another one. Stored by name.
enum class HistoryKind { linked, synced, shared, received };

std::string_view nameOf(HistoryKind kind);
// The kind of that name; any other name reads as `synced`.
HistoryKind historyKindFromName(std::string_view name);

// One connection event of the vault, kept sealed in the history table.
//
// JSON form (the id is the row id and not part of it): "k" kind name, "at" time (ms),
// "ok", then "pn" peer name, "pf" peer fingerprint, "t" transport and "d" detail when
// present.
struct HistoryEvent {
    // 24 lower-case hex digits.
    std::string id;
    HistoryKind kind = HistoryKind::synced;
    // Milliseconds since the Unix epoch, by the recording device's clock.
    std::int64_t at = 0;
    bool ok = true;
    std::optional<std::string> peerName;
    std::optional<std::string> peerFingerprint;
    std::optional<std::string> transport;
    std::optional<std::string> detail;

    nlohmann::ordered_json toJson() const;
    // "k" must be text and "at" an integer; "ok" is true when absent. A missing "k" or
    // "at" or a value of the wrong type throws the JSON library's error.
    static HistoryEvent fromJson(std::string id, const nlohmann::ordered_json& json);

    bool operator==(const HistoryEvent&) const = default;
};

}  // namespace ostrel
