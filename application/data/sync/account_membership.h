#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "application/data/sync/device_directory.h"
#include "application/data/sync/revocation_log.h"
#include "application/data/sync/sync_key_roster.h"

namespace ostrel {

// The removal password's check value, with the clock stamp of its last change. Without
// salt or hash there is no removal password. JSON: {"s"?, "h"?, "u"}.
struct RemovalGuard {
    std::optional<Bytes> salt;
    std::optional<Bytes> hash;
    std::int64_t updated = 0;

    bool hasPassword() const { return salt && hash; }
    nlohmann::ordered_json toJson() const;
    static RemovalGuard fromJson(const nlohmann::json& json);
    bool operator==(const RemovalGuard&) const = default;
};

// Which devices belong to the account: the sync key roster, the signed removals, the
// device directory and the removal guard. Kept by every device in one settings row,
// carried by every snapshot and merged on every apply. Immutable: every operation
// returns a new value. JSON: {"r", "x", "d"? (when not empty), "rg"? (when present)}.
//
// Two devices holding the same memberships always store the same text: the merge is
// symmetric and the written form canonical (keys in order), so their roots meet.
// Membership is decided by records the account authority signed, never by comparing
// clocks of different devices.
class AccountMembership {
public:
    SyncKeyRoster roster;
    RevocationLog revocations;
    DeviceDirectory directory;
    std::optional<RemovalGuard> guard;

    // This device alone: a fresh roster at epoch 0 and its own directory entry.
    static AccountMembership create(std::int64_t now, crypto::CryptoBackend& backend, ByteView encryptionKey,
                                    ByteView signingKey, const std::string& name);
    // A new device: sealed the sync key (DecryptionFailure unless this device is a member)
    // and listed; with the authority key, its admission and its name are signed. The
    // admission is dated after every removal of that device held here (records beyond the
    // reach of `now` dropped first), so that pairing a removed device again admits it.
    AccountMembership admit(std::int64_t now, crypto::CryptoBackend& backend, ByteView encryptionKey,
                            ByteView signingKey, const std::string& name, const std::string& signature,
                            const crypto::AsymmetricKeyPair& self,
                            const crypto::AsymmetricKeyPair* authority = nullptr) const;
    // Signs the removal, rotates the roster to the staying keys and keeps the removed
    // device's entry as a tombstone. The removal is dated no earlier than the device's
    // admission held here (one beyond the reach of `now` is not believed, and goes), so that
    // it is in force whatever the clock of the device that admitted it said.
    AccountMembership remove(std::int64_t now, const crypto::AsymmetricKeyPair& authority,
                             crypto::CryptoBackend& backend, ByteView removedSigningKey,
                             const std::vector<Bytes>& stayingEncryptionKeys) const;

    AccountMembership withDirectory(DeviceDirectory d) const;
    AccountMembership withRemovalGuard(std::optional<RemovalGuard> g) const;

    // merge(a, b) and merge(b, a) are equal: the later roster (or both at one epoch), the
    // earliest removal per device, the directory's picks, the later guard (ties: one with
    // a password, then the larger text).
    AccountMembership mergedWith(const AccountMembership& other) const;
    // The same where the vault has an account authority: only what it signed counts, on
    // either side. Revocations and admissions whose signatures do not verify, or that are
    // dated beyond the reach of `now` (this device's clock), are dropped, never kept in
    // place of valid ones; a tombstone stays only where a valid revocation of that device at
    // that time stands behind it; per device the earliest valid revocation still in force
    // (not older than the device's admission) is kept, else the earliest. A name signature
    // stays only where the device named or the authority made it, not beyond the reach.
    AccountMembership mergedWith(const AccountMembership& other, crypto::CryptoBackend& backend,
                                 ByteView authorityPublicKey, std::int64_t now) const;

    // The removals in force: every removal in the log whose device has no admission,
    // signed by the authority, later than the removal. Clocks of different devices
    // ("u" stamps) play no part.
    RevocationLog effectiveRevocations(crypto::CryptoBackend& backend, ByteView authorityPublicKey) const;

    nlohmann::ordered_json toJson() const;
    // MalformedRecordError when "r" is not an object, "x" not a list, or a record fails.
    static AccountMembership fromJson(const nlohmann::json& json);
    Bytes toBytes() const;
    static AccountMembership fromBytes(ByteView bytes);

    bool operator==(const AccountMembership&) const = default;
};

// The latest time a membership record received at `now` (ms) may carry: a signed record
// dated further ahead would outlive every later admission or removal, so it is not believed.
std::int64_t membershipReach(std::int64_t now);

// The short text by which the devices of one account recognise each other in discovery:
// the first 16 bytes of BLAKE2b-512 over a label and the vault id, URL-safe base64 without
// padding (22 characters).
std::string accountTagOf(crypto::CryptoBackend& backend, const std::string& vaultId);

}  // namespace ostrel
