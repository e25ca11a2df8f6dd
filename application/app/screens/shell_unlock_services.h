/*
 * Declares the adapter through which the unlock flow reaches the vault, the device secret, the
 * biometric key, the session and the lock. It stores only a guarded pointer to the container, so
 * handles are fetched at each call and an invalidated provider is not served from an old copy kept
 * here.
 */
#pragma once

#include "application/features/unlock/controller/unlock_services.h"

#include <QPointer>

namespace ostrel {

class ProviderContainer;

// The unlock flow's services over the composition root: the repository, device secret
// and biometric key handles, the open-session holder and the lock state.
class ShellUnlockServices final : public UnlockServices {
public:
    explicit ShellUnlockServices(ProviderContainer& container);

    QCoro::Task<crypto::UnlockOutcome> unlock(const crypto::UnlockSecret& secret) override;
    QCoro::Task<bool> isDeviceRevoked() override;
    QCoro::Task<crypto::VaultSession> migrateAndRefresh(crypto::VaultSession session) override;
    QCoro::Task<void> scopedDelete(const crypto::VaultSession& session) override;
    QCoro::Task<void> wipeVault() override;
    QCoro::Task<crypto::VaultSession> createVault(crypto::PasswordSecret masterPassword) override;
    QCoro::Task<void> seedDecoyVault(const crypto::VaultSession& session) override;
    void destroyHardwareSecret() override;
    crypto::BiometricUnlockKey& biometricKey() override;
    crypto::PasswordSecret randomPassword() override;
    QCoro::Task<bool> destroyVaultData() override;
    void openSession(crypto::VaultSession session) override;
    void closeSession() override;
    void invalidateHardwareSecret() override;
    void invalidateVaultExists() override;
    Lock& lock() override;

private:
    // Throws std::logic_error if the container is gone. Coroutine methods call it again after a
    // wait instead of keeping the reference.
    ProviderContainer& container();

    // Not an owner; becomes null when the container is destroyed.
    QPointer<ProviderContainer> m_container;
};

}  // namespace ostrel
