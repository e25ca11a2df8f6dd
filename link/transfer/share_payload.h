#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/primitives/bytes.h"
#include "link/json_fields.h"
#include "link/transfer/share_node.h"

namespace ostrel::link {

// What was sent: loose secrets, at least one folder, or a whole vault (no flow sends that).
enum class ShareScope { secrets, folder, vault };

// The document describing the items one user sends another device.
struct SharePayload {
    static constexpr std::int64_t kVersion = 1;
    static constexpr const char* kUnknownSender = "Unknown device";

    ShareScope scope = ShareScope::secrets;   // "sc"
    std::vector<ShareNode> nodes;             // "nd": top-level items, in the sender's order
    std::string senderName = kUnknownSender;  // "sn"
    std::int64_t sentAt = 0;                  // "ts": ms since the epoch
    std::optional<std::string> note;          // "no": carried unchanged

    std::size_t secretCount() const;

    // {"v": 1, "sc", "sn", "ts", "no"?, "nd"}.
    Json toJson() const;
    // FormatError "unsupported payload version" unless "v" is an integer not above 1;
    // unknown scopes read as secrets; missing keys take the defaults above; present keys
    // of the wrong type fail with FormatError.
    static SharePayload fromJson(const Json& json);
    // UTF-8 JSON text.
    Bytes encode() const { return json::encode(toJson()); }
    static SharePayload decode(ByteView bytes) { return fromJson(json::parseObject(bytes)); }

    bool operator==(const SharePayload&) const = default;
};

const char* scopeName(ShareScope scope);

}  // namespace ostrel::link
