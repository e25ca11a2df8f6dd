#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// The account's 32-byte sync key, sealed separately to each member device's X25519 key,
// with an epoch that grows whenever a device is removed and the key replaced. Every
// sealed copy is bound to its epoch. JSON: {"e": epoch, "s": {member key: sealed key}},
// all bytes standard base64.
class SyncKeyRoster {
public:
    static constexpr std::size_t kKeyBytes = 32;

    // A fresh key for one member, epoch 0.
    static SyncKeyRoster create(crypto::CryptoBackend& backend, ByteView memberPublicKey);
    // The same key sealed to one more member (or anew to one already listed), same epoch.
    // DecryptionFailure when this device is not a member.
    SyncKeyRoster admit(crypto::CryptoBackend& backend, ByteView newMemberPublicKey,
                        const crypto::AsymmetricKeyPair& self) const;
    // DecryptionFailure "authentication failed" without an entry for this device or for a
    // box that does not open under this epoch.
    crypto::SecureBytes open(crypto::CryptoBackend& backend, const crypto::AsymmetricKeyPair& self) const;
    // A fresh key for the staying members, epoch + 1; the others lose their entry.
    SyncKeyRoster rotate(crypto::CryptoBackend& backend, const std::vector<Bytes>& staying) const;

    // The later epoch; at equal epochs every member of either (one key, sealed to each),
    // the smaller sealed text for a member both list. Members in key order, so both sides
    // of a merge store the same roster.
    SyncKeyRoster mergedWith(const SyncKeyRoster& other) const;

    std::int64_t epoch() const { return m_epoch; }
    std::vector<Bytes> members() const;

    nlohmann::ordered_json toJson() const;
    // MalformedRecordError for a missing or mistyped member.
    static SyncKeyRoster fromJson(const nlohmann::json& json);

    bool operator==(const SyncKeyRoster&) const = default;

private:
    static SyncKeyRoster sealTo(crypto::CryptoBackend& backend, std::int64_t epoch, const crypto::SecureBytes& key,
                                const std::vector<Bytes>& members);
    static Bytes associatedData(std::int64_t epoch);
    void put(const std::string& member, std::string sealed);

    std::int64_t m_epoch = 0;
    // Base64 of the member key -> base64 of the sealed key, in key order.
    std::vector<std::pair<std::string, std::string>> m_sealed;
};

}  // namespace ostrel
