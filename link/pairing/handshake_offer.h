#pragma once

#include <string>

#include "crypto/primitives/bytes.h"
#include "link/json_fields.h"

namespace ostrel::link {

// The largest "offer" or "proof" body read: three keys, a name and a signature text fit
// many times over. Larger bodies come before any authentication and are refused unread.
inline constexpr std::size_t kMaxHandshakeMessageBytes = 4096;

// What each side of the pairing handshake reveals about itself.
struct HandshakeOffer {
    Bytes ephemeralKey;  // "e": X25519 public key of this attempt
    Bytes identityKey;   // "i": the device's Ed25519 signing public key
    Bytes exchangeKey;   // "x": the device's X25519 exchange public key
    std::string name;    // "n": the device's display name
    std::string deviceSignature;  // "s": written only when not empty

    // {"e", "i", "x", "n", "s"?} in this order, keys in standard base64.
    Json toJson() const;
    // FormatError when "e", "i", "x" or "n" is no text, a key is no base64, or "s" is
    // present but no text. Key lengths are the handshake's to check.
    static HandshakeOffer fromJson(const JsonTree& json);
    // Compact UTF-8 JSON: the body of an "offer" message and the bytes a commitment covers.
    Bytes encode() const { return json::encode(toJson()); }
    // FormatError also for a body above kMaxHandshakeMessageBytes.
    static HandshakeOffer decode(ByteView body);

    bool operator==(const HandshakeOffer&) const = default;
};

// A side's signature over the transcript, and whether it already knew the other side.
struct HandshakeProof {
    Bytes signature;  // "s"
    bool known = false;  // "k"

    Json toJson() const;
    // FormatError when "s" is no base64 text or "k" is present but no boolean.
    static HandshakeProof fromJson(const JsonTree& json);
    Bytes encode() const { return json::encode(toJson()); }
    static HandshakeProof decode(ByteView body);

    bool operator==(const HandshakeProof&) const = default;
};

}  // namespace ostrel::link
