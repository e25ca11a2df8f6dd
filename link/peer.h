#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/primitives/bytes.h"
#include "link/json_fields.h"

namespace ostrel::link {

// A device this one has paired with or verified once in a share session.
struct Peer {
    // The peer's Ed25519 signing public key: the record's identity.
    Bytes publicKey;
    // The peer's display name when last seen.
    std::string name;
    // The peer's X25519 exchange public key, when known.
    std::optional<Bytes> exchangeKey;
    // When the peer was verified in a share session (ms since the epoch); 0 when
    // remembered by pairing.
    std::int64_t trustedAt = 0;
    // Read, kept and written back unchanged; nothing here gives it a meaning.
    std::optional<std::int64_t> s;
    // Learned from the account's device directory rather than paired with or verified
    // here: such a peer syncs, but pairing still compares the six-digit code with it.
    bool learned = false;

    // {"pk", "n", "t", "epk"?, "s"?, "l"?}, keys in this order; "l" only when learned.
    Json toJson() const;
    // FormatError when "pk" or "n" is no text, "t" no integer, "s" neither absent nor an
    // integer, or a base64 text is invalid; an "epk" that is no text reads as unknown, an
    // "l" that is not true as not learned.
    static Peer fromJson(const JsonTree& json);

    bool operator==(const Peer&) const = default;
};

}  // namespace ostrel::link
