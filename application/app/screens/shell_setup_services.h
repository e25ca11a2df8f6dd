/*
 * Declares the adapter that lets the setup wizard work through the SetupServices interface without
 * knowing the container. It keeps no vault state of its own, only a guarded pointer to the
 * container, and finds each service when a call needs it.
 */
#pragma once

#include "application/features/setup/controller/setup_services.h"

#include <QPointer>

namespace ostrel {

class ProviderContainer;

// The wizard's services over the composition root: the repository, the open-session and
// settings holders, the device identity and the account membership.
class ShellSetupServices final : public SetupServices {
public:
    explicit ShellSetupServices(ProviderContainer& container);

    QCoro::Task<crypto::VaultSession> createVault(std::string masterPassword) override;
    bool deviceKeyInPrivateFile() override;
    QCoro::Task<void> addMasterCredential(crypto::MethodKind kind, std::string label, crypto::PasswordSecret secret,
                                          const crypto::VaultSession& session) override;
    void openSession(crypto::VaultSession session) override;
    const crypto::VaultSession* currentSession() override;
    QCoro::Task<void> renameDevice(std::string name) override;
    QCoro::Task<void> ensureMembership() override;
    QCoro::Task<bool> hasRemovalPassword() override;
    QCoro::Task<void> setRemovalPassword(crypto::PasswordSecret password) override;
    crypto::BiometricUnlockKey& biometricKey() override;
    QCoro::Task<void> credentialAdded(crypto::MethodKind kind) override;
    QCoro::Task<void> biometricEnabled() override;
    Lock& lock() override;

private:
    // Throws std::logic_error once the container is destroyed, so callers get a valid reference or
    // an exception, never null.
    ProviderContainer& container();

    // Does not own the container; it turns null by itself when the container is destroyed.
    QPointer<ProviderContainer> m_container;
};

}  // namespace ostrel
