#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "crypto/hardware/biometric_unlock_key.h"
#include "crypto/vault/unlock_outcome.h"
#include "crypto/vault/unlock_secret.h"
#include "crypto/vault/vault_session.h"

#include <string>

namespace ostrel {

class Lock;

// Everything the unlock flow asks of the rest of the program: the vault repository, the
// device's secrets, the open-session holder and the lock state. The program wires it to
// the composition root; tests give it fakes or a repository over a temporary folder.
class UnlockServices {
public:
    virtual ~UnlockServices() = default;

    // ---- The vault (each waits for the repository) ----
    // Copies the secret before it first suspends. Key derivation runs off the UI thread.
    virtual QCoro::Task<crypto::UnlockOutcome> unlock(const crypto::UnlockSecret& secret) = 0;
    virtual QCoro::Task<bool> isDeviceRevoked() = 0;
    virtual QCoro::Task<crypto::VaultSession> migrateAndRefresh(crypto::VaultSession session) = 0;
    // Deletes everything a scoped delete-all credential reaches.
    virtual QCoro::Task<void> scopedDelete(const crypto::VaultSession& session) = 0;
    // Deletes every row of the vault database.
    virtual QCoro::Task<void> wipeVault() = 0;
    virtual QCoro::Task<crypto::VaultSession> createVault(crypto::PasswordSecret masterPassword) = 0;
    // Fills a freshly created vault with generated decoy content.
    virtual QCoro::Task<void> seedDecoyVault(const crypto::VaultSession& session) = 0;

    // ---- This device ----
    virtual void destroyHardwareSecret() = 0;
    virtual crypto::BiometricUnlockKey& biometricKey() = 0;
    // A random master password for a duress vault reached without a typed code: 24 random
    // bytes in unpadded base64url (32 characters).
    virtual crypto::PasswordSecret randomPassword() = 0;
    // Erases the vault, the device secret, the biometric key and the device identity.
    // Tries every step whatever fails before it; true only when every step succeeded.
    virtual QCoro::Task<bool> destroyVaultData() = 0;

    // ---- The shell ----
    // Hands the session to the open-session holder, which destroys the previous one.
    virtual void openSession(crypto::VaultSession session) = 0;
    virtual void closeSession() = 0;
    // The next attempt builds the device-secret source (and what stands on it) afresh.
    virtual void invalidateHardwareSecret() = 0;
    virtual void invalidateVaultExists() = 0;
    virtual Lock& lock() = 0;
};

}  // namespace ostrel
