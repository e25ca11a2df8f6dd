#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace ostrel::protocol {

// A browser companion's requests, one JSON object per line, "t" naming the kind.

// {"t":"pair","c":...}: asks to become a known client.
struct PairRequest {
    std::string code;
    friend bool operator==(const PairRequest&, const PairRequest&) = default;
};

// {"t":"status","id":...}: whether the vault is open and the client known.
struct StatusRequest {
    std::string clientId;
    friend bool operator==(const StatusRequest&, const StatusRequest&) = default;
};

// {"t":"lookup","o":...,"id":...}: the secrets stored for a site.
struct LookupRequest {
    std::string origin;
    std::string clientId;
    friend bool operator==(const LookupRequest&, const LookupRequest&) = default;
};

// {"t":"fill","o":...,"id":...,"s":...,"f":...}: one field's value of one secret.
struct FillRequest {
    std::string origin;
    std::string clientId;
    std::string secretId;
    std::string fieldId;
    friend bool operator==(const FillRequest&, const FillRequest&) = default;
};

struct AutofillRequest {
    std::variant<PairRequest, StatusRequest, LookupRequest, FillRequest> kind;

    // The request one line holds, or none: the line must be one JSON object whose "t" is
    // a known kind and whose keys for that kind are all texts. Other keys are ignored.
    // Never throws.
    static std::optional<AutofillRequest> decode(std::string_view line) noexcept;

    // "t" first, then the kind's keys in the order above.
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const AutofillRequest&, const AutofillRequest&) = default;
};

}  // namespace ostrel::protocol
