#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/primitives/bytes.h"
#include "link/json_fields.h"
#include "link/share/share_node.h"

namespace ostrel::link {

// What was sent: loose secrets, at least one folder, or a whole vault (no flow sends that).
enum class ShareScope { secrets, folder, vault };

// The document describing the items one user sends another device.
//
// Payloads can be large (a folder of attachments' worth of fields), so they are written
// and read as text directly, without building a JSON tree: encode() writes every value
// once, and decode() reads the text in one pass, building the nodes as it goes, with
// the depth and size caps of json::Reader.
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
    // of the wrong type, nodes that do not read and trees deeper than ShareNode::kMaxDepth
    // fail with FormatError (the version is judged first).
    static SharePayload fromJson(const Json& json);
    // UTF-8 JSON text, the same bytes as toJson() would give. FormatError when a text is
    // not UTF-8 or the tree is nested too deeply to be read back.
    Bytes encode() const;
    // encode(), appended to a buffer.
    void appendTo(Bytes& out) const;
    // About the length of encode(), enough to write it without regrowing a buffer unless
    // its texts need many escapes.
    std::size_t encodedSizeHint() const;
    // The inverse of encode(): FormatError as for fromJson, or when the bytes are no JSON
    // object.
    static SharePayload decode(ByteView bytes);

    bool operator==(const SharePayload&) const = default;
};

// A received payload, shared by everyone who asks for it without copying it.
using SharedPayload = std::shared_ptr<const SharePayload>;

const char* scopeName(ShareScope scope);

}  // namespace ostrel::link
