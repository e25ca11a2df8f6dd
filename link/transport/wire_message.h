#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "crypto/primitives/bytes.h"

namespace ostrel::link {

// The unit every peer-to-peer protocol exchanges: a short type and a body.
// Encoded as the UTF-8 type, one line feed, then the raw body (which may hold line feeds).
struct WireMessage {
    static constexpr std::size_t kMaxTypeBytes = 32;

    std::string type;
    Bytes body;

    // No validation: senders only use fixed ASCII types.
    Bytes encode() const;
    // Nothing when there is no line feed, when it comes first or after the 32nd byte, or
    // when the type is not UTF-8.
    static std::optional<WireMessage> decode(ByteView bytes);

    bool operator==(const WireMessage&) const = default;
};

}  // namespace ostrel::link
