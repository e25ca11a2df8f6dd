#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// The account authority's word that a device belongs (again) to the account from a time
// on: what lifts an earlier removal. Signed over a label, 0x00, the device key and the
// time (8 bytes big-endian). JSON: {"t", "s"}.
struct DeviceAdmission {
    std::int64_t time = 0;
    Bytes signature;

    static DeviceAdmission issue(std::int64_t time, const crypto::AsymmetricKeyPair& authority,
                                 crypto::CryptoBackend& backend, ByteView deviceKey);
    static Bytes signedBytes(ByteView deviceKey, std::int64_t time);
    bool isValid(crypto::CryptoBackend& backend, ByteView authorityPublicKey, ByteView deviceKey) const;

    bool operator==(const DeviceAdmission&) const = default;
};

// One device of the account as the directory knows it.
// JSON (under the base64 of the device key): {"n", "epk"?, "s"?, "u", "ns"?, "a"?, "rm"?}.
//
// Any syncing device can write any entry, so a name counts only when the device it names
// or the account authority (at pairing) signed it: "ns", over a label, 0x00, the device key,
// "u" (8 bytes big-endian), the encryption key (a byte 0 without one, else 1 and its 32
// bytes) and the name. Peers that predate it leave "ns" out; their names simply do not count.
struct DeviceEntry {
    Bytes deviceKey;
    std::string name;
    std::optional<Bytes> encryptionKey;
    // The machine's device signature; stays the same for one machine across re-pairing.
    std::optional<std::string> signature;
    // When the entry last changed, on the clock of the device that changed it: used to
    // prefer one description over another, never to decide membership.
    std::int64_t updated = 0;
    std::optional<Bytes> nameSignature;
    std::optional<DeviceAdmission> admission;
    // A removed device stays as a tombstone: when it was removed.
    std::optional<std::int64_t> removedAt;

    // Signs name, "u" and encryption key with `signer` (the device itself, or the authority).
    DeviceEntry namedBy(const crypto::AsymmetricKeyPair& signer, crypto::CryptoBackend& backend) const;
    // The name is signed by the device it names, or by the authority when its key is given.
    bool nameCounts(crypto::CryptoBackend& backend, std::optional<ByteView> authorityPublicKey) const;
    // The same, by the device itself only.
    bool nameSignedBySelf(crypto::CryptoBackend& backend) const;

    nlohmann::ordered_json toJson() const;
    // MalformedRecordError for a name that is not a text or a "u" that is not an integer.
    static DeviceEntry fromJson(const Bytes& deviceKey, const nlohmann::json& json);

    bool operator==(const DeviceEntry&) const = default;
};

// The account's devices by the base64 of their signing key, in key order, so that every
// device holding the same entries writes the same text.
class DeviceDirectory {
public:
    // Of two entries for one device, the one every device keeps, made of two parts chosen
    // apart: the admission and removal of the entry with the later authority stamp (a
    // removal wins a tie), and the description (name, "u", keys, signatures) of the one with
    // a name signature (merges drop those that do not verify first), then the later "u",
    // the later name, the one with an encryption key. Ties go to the larger text, so the
    // choice never depends on which side held which.
    static DeviceEntry pick(const DeviceEntry& a, const DeviceEntry& b);

    DeviceDirectory withDevice(const DeviceEntry& entry) const;
    // The entry becomes a tombstone of that time (nothing when absent).
    DeviceDirectory withRemoval(ByteView deviceKey, std::int64_t at) const;
    DeviceDirectory without(ByteView deviceKey) const;
    const DeviceEntry* entryFor(ByteView deviceKey) const;
    // The first other device (never the given one) holding a non-empty signature.
    const DeviceEntry* bySignature(const std::string& signature, ByteView deviceKey) const;
    std::vector<DeviceEntry> devices() const;
    bool isEmpty() const { return m_entries.empty(); }
    DeviceDirectory mergedWith(const DeviceDirectory& other) const;

    nlohmann::ordered_json toJson() const;
    static DeviceDirectory fromJson(const nlohmann::json& json);

    bool operator==(const DeviceDirectory&) const = default;

private:
    std::map<std::string, DeviceEntry> m_entries;
};

}  // namespace ostrel
