#pragma once

#include <cstddef>

#include "crypto/primitives/bytes.h"
#include "link/share/share_payload.h"

namespace ostrel::link::share_text {

// The text forms of share payloads and nodes, written and read without a JSON tree.

// A node at tree depth `depth` (1 = top level) that sits inside `containers` JSON
// containers. FormatError past ShareNode::kMaxDepth or for text that is not UTF-8.
void appendNode(Bytes& out, const ShareNode& node, std::size_t depth, std::size_t containers);
void appendPayload(Bytes& out, const SharePayload& payload);
// About the length of the payload's text.
std::size_t payloadSizeHint(const SharePayload& payload);

SharePayload readPayload(ByteView text);
// One node given as a whole document, at tree depth `depth`.
ShareNode readNode(ByteView text, std::size_t depth);

}  // namespace ostrel::link::share_text
