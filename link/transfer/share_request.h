#pragma once

#include <cstdint>
#include <string>

#include "crypto/primitives/bytes.h"
#include "link/json_fields.h"
#include "link/transfer/share_payload.h"

namespace ostrel::link {

// A peer's request for items. Only ever received; nothing acts on its content.
struct ShareRequest {
    std::string d;                               // "d": carried, "" when missing
    std::string requesterName = SharePayload::kUnknownSender;  // "rn"
    std::int64_t sentAt = 0;                     // "ts"

    // {"v": 1, "d", "rn", "ts"}.
    Json toJson() const;
    static ShareRequest fromJson(const Json& json);
    static ShareRequest decode(ByteView bytes) { return fromJson(json::parseObject(bytes)); }

    bool operator==(const ShareRequest&) const = default;
};

}  // namespace ostrel::link
