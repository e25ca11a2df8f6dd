#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/autofill/origin_match.h"

namespace ostrel::protocol {

// Why a request gets no answer of substance; the wire carries the name.
enum class AutofillRefusal { notPaired, locked, malformed, declined, notPermitted };

std::string_view nameOf(AutofillRefusal refusal);

// {"t":"status","u":...,"p":...}
struct VaultStatus {
    bool unlocked = false;
    bool paired = false;
    friend bool operator==(const VaultStatus&, const VaultStatus&) = default;
};

// One secret offered for a site: {"s":id,"n":name,"f":{field id: label, ...},"m":match}.
struct AutofillCandidate {
    std::string secretId;
    std::string name;
    // In the order the fields were added; see addField.
    std::vector<std::pair<std::string, std::string>> fields;
    OriginMatch match = OriginMatch::none;

    // A field id seen before keeps its place and takes the new label.
    void addField(std::string id, std::string label);

    friend bool operator==(const AutofillCandidate&, const AutofillCandidate&) = default;
};

// {"t":"candidates","c":[...]}
struct Candidates {
    std::vector<AutofillCandidate> candidates;
    friend bool operator==(const Candidates&, const Candidates&) = default;
};

// {"t":"value","v":...}: a field's value, approved by the user. Zeroed when destroyed.
struct FilledValue {
    std::string value;
    ~FilledValue();
    friend bool operator==(const FilledValue&, const FilledValue&) = default;
};

// {"t":"refused","r":...}
struct Refused {
    AutofillRefusal reason = AutofillRefusal::malformed;
    friend bool operator==(const Refused&, const Refused&) = default;
};

struct AutofillResponse {
    std::variant<VaultStatus, Candidates, FilledValue, Refused> kind;

    // Keys in the order shown above.
    nlohmann::ordered_json toJson() const;
    // Compact JSON without a line end: no white space between tokens, texts escaped only
    // where JSON requires it (quotation mark, backslash, control characters).
    std::string encode() const;

    friend bool operator==(const AutofillResponse&, const AutofillResponse&) = default;
};

}  // namespace ostrel::protocol
