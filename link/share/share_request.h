#pragma once

#include <cstdint>
#include <string>

#include "crypto/primitives/bytes.h"
#include "link/json_fields.h"
#include "link/share/share_payload.h"

namespace ostrel::link {

// A peer's request for items. Only ever received; nothing acts on its content.
struct ShareRequest {
    // Requests arrive before the peer is verified: larger bodies are refused unread.
    static constexpr std::size_t kMaxBytes = 4096;

    std::string d;                               // "d": carried, "" when missing
    std::string requesterName = SharePayload::kUnknownSender;  // "rn"
    std::int64_t sentAt = 0;                     // "ts"

    // {"v": 1, "d", "rn", "ts"}.
    Json toJson() const;
    static ShareRequest fromJson(const JsonTree& json);
    // FormatError for a body above kMaxBytes or one that does not read.
    static ShareRequest decode(ByteView bytes);

    bool operator==(const ShareRequest&) const = default;
};

}  // namespace ostrel::link
