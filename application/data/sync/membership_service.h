#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/account_membership.h"
#include "crypto/vault/unlock_secret.h"
#include "link/device_identity.h"
#include "link/peer_store.h"

namespace ostrel {

// The removal password given does not match the one set.
class RemovalPasswordMismatch : public std::runtime_error {
public:
    RemovalPasswordMismatch() : std::runtime_error("the removal password does not match") {}
};

// A secret holding the typed text, which is zeroed: a text short enough to sit inside the
// string would otherwise stay in the caller's frame after a move.
crypto::PasswordSecret takeSecret(std::string& text);
std::optional<crypto::PasswordSecret> takeSecret(std::optional<std::string>& text);

// This device's copy of the account membership, kept in the settings row
// "sync.membership" (base64 of its bytes) and read afresh by every operation: creating it
// on first use, admitting a paired device, removing one (master only), keeping the
// directory and the peer list in agreement, and the removal password.
class MembershipService {
public:
    static constexpr const char* kNoMembership = "no membership to remove from";
    static constexpr const char* kMasterOnly = "only a master can remove a device";
    // What a device learned from the directory is called while no name of it counts.
    static constexpr const char* kUnnamedDevice = "Unnamed device";
    using Clock = std::function<std::int64_t()>;

    // `clock` dates records and bounds how far ahead another's may be; by default the
    // repository's agreed time (its wall clock set right by what the other devices read).
    MembershipService(crypto::CryptoBackend& backend, VaultDao dao, VaultRepository& repository,
                      std::shared_ptr<const link::DeviceIdentity> identity, Clock clock = {});

    // The stored membership, created for this device alone when there is none.
    AccountMembership ensure();
    // A newly paired device. With a master session its admission is signed by the account
    // authority, which is what lets the other devices learn it from the directory (and
    // lifts an earlier removal of it).
    void admit(const Bytes& encryptionKey, const Bytes& signingKey, const std::string& name,
               const std::string& signature, const crypto::VaultSession* session = nullptr);
    // VaultStateError without a membership or without the authority (not a master). The
    // removed device leaves the roster: its exchange key is the one given or else its
    // directory entry's; when neither is known only the devices the directory lists stay.
    void remove(const crypto::VaultSession& session, const std::optional<Bytes>& encryptionKey,
                const Bytes& signingKey);
    // Lists this device (its name signed by itself) and the peers it paired with in the
    // directory, and makes the directory's devices that the authority admitted (and that are
    // not removed) peers of this device; removed devices are forgotten. An entry nobody
    // signed is never learned, and a name counts only when signed by the device it names or
    // by the authority.
    QCoro::Task<void> reconcileDirectory(link::PeerStore& peers);
    // With a master session: this device and the devices it paired with itself whose
    // entries carry no valid admission (paired before admissions were signed) are admitted,
    // so that the others keep admitting them. Nothing without the account authority.
    QCoro::Task<void> admitKnownDevices(const crypto::VaultSession& session, link::PeerStore& peers);
    std::optional<DeviceEntry> staleEntryFor(const std::string& signature, ByteView deviceKey);

    // The removals that count, from the stored membership; empty without one or without
    // an account authority in the vault header.
    RevocationLog effectiveRevocations();
    // Whether a device key may sync with this device: its directory entry carries the
    // account authority's admission (pairing put it there) and no removal of it is in
    // force; an entry any other device wrote admits nothing. Without an authority in the
    // vault header, listed and no tombstone. False without a membership.
    bool admits(ByteView deviceKey);
    // Whether a removal of this device that the authority signed, sent to it as a notice,
    // ends it: not dated beyond the reach of this device's clock (such a removal would
    // outlive every pairing again).
    bool endsThisDevice(const DeviceRevocation& removal);

    bool hasRemovalPassword();
    // RemovalPasswordMismatch when one is set and the old one does not verify. An empty
    // new password clears it. Argon2id runs on the worker pool.
    QCoro::Task<void> setRemovalPassword(crypto::PasswordSecret password,
                                         std::optional<crypto::PasswordSecret> oldPassword = std::nullopt);
    // The same with plain texts, which are zeroed.
    QCoro::Task<void> setRemovalPassword(std::string password, std::optional<std::string> oldPassword = std::nullopt);
    // True when none is set.
    QCoro::Task<bool> verifyRemovalPassword(crypto::PasswordSecret password);
    // The same with a plain text, which is zeroed.
    QCoro::Task<bool> verifyRemovalPassword(std::string password);

private:
    std::optional<AccountMembership> load();
    void save(const AccountMembership& membership);
    crypto::KdfParams guardParams();
    // Argon2id of the password (wiped) at the vault's parameters, on the worker pool.
    QCoro::Task<crypto::SecureBytes> derive(Bytes salt, crypto::PasswordSecret password);
    QCoro::Task<bool> matches(const RemovalGuard& guard, crypto::PasswordSecret password);
    bool isRevoked(const AccountMembership& membership, ByteView deviceKey);
    bool admittedByAuthority(const DeviceEntry& entry);
    // The entry's device is removed: a removal of it in force (a tombstone alone when the
    // vault has no account authority).
    bool removedHere(const AccountMembership& membership, const DeviceEntry& entry);
    // The membership's directory with this device's entry admitted by the authority,
    // unless it already is or a removal of it is in force.
    DeviceDirectory admittedSelf(const AccountMembership& membership, std::int64_t now,
                                 const crypto::AsymmetricKeyPair& authority);

    crypto::CryptoBackend& m_backend;
    VaultDao m_dao;
    VaultRepository& m_repository;
    std::shared_ptr<const link::DeviceIdentity> m_identity;
    Clock m_clock;
};

}  // namespace ostrel
