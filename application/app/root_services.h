/*
 * Declares one object that answers both the unlock and the setup flow, so the two reach the same
 * container. Calls that may have to wait return a QCoro task, the others answer at once. A session
 * moves by value out of createVault, through migrateAndRefresh and into openSession, while calls
 * such as scopedDelete and addMasterCredential only borrow it.
 */
#pragma once

#include "application/features/setup/controller/setup_services.h"
#include "application/features/unlock/controller/unlock_services.h"

#include <QPointer>

#include <memory>

namespace ostrel {

class ProviderContainer;
class VaultRepository;

// What the unlock and setup flows ask of the program, answered by the composition root:
// the vault repository, the device's secrets and identity, the open-session holder, the
// settings holder and the lock state.
class RootServices final : public UnlockServices, public SetupServices {
public:
    explicit RootServices(ProviderContainer& container);

    // Both.
    QCoro::Task<crypto::VaultSession> createVault(std::string masterPassword) override;
    void openSession(crypto::VaultSession session) override;
    crypto::BiometricUnlockKey& biometricKey() override;
    Lock& lock() override;

    // Unlock.
    QCoro::Task<crypto::UnlockOutcome> unlock(const crypto::UnlockSecret& secret) override;
    QCoro::Task<bool> isDeviceRevoked() override;
    QCoro::Task<crypto::VaultSession> migrateAndRefresh(crypto::VaultSession session) override;
    // The session is borrowed by reference, so the caller has to keep it alive until the returned
    // task has finished, not merely until the call returns.
    QCoro::Task<void> scopedDelete(const crypto::VaultSession& session) override;
    QCoro::Task<void> wipeVault() override;
    QCoro::Task<void> seedDecoyVault(const crypto::VaultSession& session) override;
    void destroyHardwareSecret() override;
    std::string randomPassword() override;
    QCoro::Task<bool> destroyVaultData() override;
    void closeSession() override;
    void invalidateHardwareSecret() override;
    void invalidateVaultExists() override;

    // Setup.
    QCoro::Task<void> addMasterCredential(crypto::MethodKind kind, std::string label,
                                          crypto::PasswordSecret secret,
                                          const crypto::VaultSession& session) override;
    // The pointer does not keep the session alive, so fetch it again after a co_await instead of
    // holding it across one.
    const crypto::VaultSession* currentSession() override;
    QCoro::Task<void> renameDevice(std::string name) override;
    QCoro::Task<void> ensureMembership() override;
    QCoro::Task<bool> hasRemovalPassword() override;
    QCoro::Task<void> setRemovalPassword(std::string password) override;
    QCoro::Task<void> credentialAdded(crypto::MethodKind kind) override;
    QCoro::Task<void> biometricEnabled() override;

private:
    ProviderContainer& container();
    QCoro::Task<std::shared_ptr<VaultRepository>> repository();
    // Takes the secret by value, so the coroutine frame holds its own object for as long as it
    // runs; a reference would depend on the caller's.
    QCoro::Task<crypto::UnlockOutcome> unlockWith(crypto::UnlockSecret secret);

    // Does not own the container and turns null when that is destroyed, so it needs a check before
    // use.
    QPointer<ProviderContainer> m_container;
};

}  // namespace ostrel
