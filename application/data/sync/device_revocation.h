#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// What the account authority signs about one device at one time: the label, 0x00, the
// device key and the time as 8 bytes big-endian.
Bytes authorityStatement(std::string_view label, ByteView deviceKey, std::int64_t time);

// The removal of one device from the account, signed with the account authority key, so
// that any device can check it whoever delivered it.
// JSON: {"d": device key, "t": ms, "s": signature, "v"?: version when not 1, "ps"?}.
struct DeviceRevocation {
    // The removed device's Ed25519 signing public key.
    Bytes deviceKey;
    std::int64_t time = 0;
    Bytes signature;
    std::int64_t version = 1;
    // Carried unchanged, never checked.
    std::optional<Bytes> secondSignature;

    static DeviceRevocation issue(std::int64_t time, const crypto::AsymmetricKeyPair& authority,
                                  crypto::CryptoBackend& backend, ByteView deviceKey);
    // The label, 0x00, the device key, the time as 8 bytes big-endian.
    static Bytes signedBytes(ByteView deviceKey, std::int64_t time);
    // The signature verifies under the authority key and the version is below 2.
    bool isValid(crypto::CryptoBackend& backend, ByteView authorityPublicKey) const;

    nlohmann::ordered_json toJson() const;
    // MalformedRecordError for a missing or mistyped member, std::invalid_argument for bad base64.
    static DeviceRevocation fromJson(const nlohmann::json& json);

    bool operator==(const DeviceRevocation&) const = default;
};

}  // namespace ostrel
