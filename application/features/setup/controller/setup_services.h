#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "crypto/hardware/biometric_unlock_key.h"
#include "crypto/vault/unlock_secret.h"
#include "crypto/vault/vault_enums.h"
#include "crypto/vault/vault_session.h"

#include <string>

namespace ostrel {

class Lock;

// What the first-run wizard asks of the rest of the program: the vault repository, the
// open-session holder, the settings holder, the device identity and the account
// membership. The program wires it to the composition root; tests give it fakes or a
// repository over a temporary folder.
class SetupServices {
public:
    virtual ~SetupServices() = default;

    // A new vault with its master credential; key derivation runs off the UI thread.
    virtual QCoro::Task<crypto::VaultSession> createVault(std::string masterPassword) = 0;
    // Whether the device secret's key had to go to a private file because the desktop's
    // keyring would not store it.
    virtual bool deviceKeyInPrivateFile() { return false; }
    // A further unlock method of the master identity.
    virtual QCoro::Task<void> addMasterCredential(crypto::MethodKind kind, std::string label,
                                                  crypto::PasswordSecret secret,
                                                  const crypto::VaultSession& session) = 0;

    virtual void openSession(crypto::VaultSession session) = 0;
    // The open session, or null.
    virtual const crypto::VaultSession* currentSession() = 0;

    // Renames this device (the name is trimmed and not empty) and refreshes its identity.
    virtual QCoro::Task<void> renameDevice(std::string name) = 0;
    // Creates the account membership of this device when none is stored.
    virtual QCoro::Task<void> ensureMembership() = 0;
    virtual QCoro::Task<bool> hasRemovalPassword() = 0;
    virtual QCoro::Task<void> setRemovalPassword(crypto::PasswordSecret password) = 0;

    virtual crypto::BiometricUnlockKey& biometricKey() = 0;
    // Settings: a method of this kind now exists; biometric unlock switched on.
    virtual QCoro::Task<void> credentialAdded(crypto::MethodKind kind) = 0;
    virtual QCoro::Task<void> biometricEnabled() = 0;

    virtual Lock& lock() = 0;
};

}  // namespace ostrel
