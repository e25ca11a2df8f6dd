#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "crypto/vault/unlock_outcome.h"

namespace ostrel {

// What a factory reset did.
enum class FactoryResetOutcome {
    // The password was not the master's (or a code of another kind); nothing changed.
    refused,
    // Too many wrong passwords: refused without a check; see the lock-out's remaining time.
    lockedOut,
    // Everything was erased.
    reset,
    // The device was reset, but at least one erase step failed: something may be left.
    incomplete,
};

struct FactoryResetReply {
    FactoryResetOutcome outcome = FactoryResetOutcome::refused;
    // For lockedOut: how long until the next try.
    std::int64_t lockedForMs = 0;
    // For incomplete: what could not be erased, in the words the user reads (kWhat...).
    std::vector<std::string> leftBehind;
};

// What the reset reaches; each erase step reports whether it succeeded and may throw.
struct FactoryResetServices {
    // Milliseconds until the next password check is allowed (the unlock screen's
    // escalating lock-out, shared with every other password check); 0 when allowed.
    std::function<std::int64_t()> lockoutRemaining;
    // Counts a wrong password against that lock-out.
    std::function<void()> recordFailure;
    std::function<void()> recordSuccess;
    // Tries the typed password against every unlock method (key derived off the event loop).
    std::function<QCoro::Task<crypto::UnlockOutcome>(std::string password)> unlock;
    // The program's one device wipe: vault rows, device secret, biometric key, device
    // identity, each tried whatever failed before.
    std::function<QCoro::Task<bool>()> destroyVaultData;
    // The steps beyond it, each on its own: the background photos, the media folder, and
    // the key that protected the device's secrets (its item in the desktop's keyring, its
    // file) with the keystore folder.
    std::function<bool()> deleteBackgroundPhotos;
    std::function<bool()> deleteMediaFolder;
    std::function<bool()> deleteKeystore;
    // Drops what is cached of the device identity, whatever the steps above did.
    std::function<void()> forgetCachedIdentity;
    std::function<void()> closeSession;
    // Closes the vault database and deletes its file with its -wal and -shm companions;
    // the next reader opens a new, empty one. Runs once the session is closed.
    std::function<bool()> deleteDatabase;
    std::function<void()> invalidateVaultExists;
    // Sends the application to first-run setup.
    std::function<void()> needsSetup;
};

// What a failed erase step left behind, as the reset reports it.
inline constexpr const char* kWhatVaultData = "the vault's keys and records";
inline constexpr const char* kWhatPhotos = "background photos";
inline constexpr const char* kWhatMedia = "attached files";
inline constexpr const char* kWhatKeystore = "the device key in the system keyring";
inline constexpr const char* kWhatDatabase = "the vault database file";

// Erases everything the application keeps on this device once the master password is
// proved. A profile's password, a decoy or delete-all code, or a wrong password erase
// nothing (any session the check opened is destroyed at once). Every erase step runs
// under its own guard, so one that fails neither stops the others nor passes as success,
// and the reply names what each failed step left behind.
QCoro::Task<FactoryResetReply> runFactoryReset(FactoryResetServices services, std::string password);

}  // namespace ostrel
