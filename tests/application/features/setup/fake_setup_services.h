/*
 * Lets a test steer the setup flow and look into it through public fields: failures and answers
 * are set before a step, calls and the session are read after it. The getters for the session, the
 * biometric key and the lock leave no line in the log.
 */
#pragma once

#include "application/features/setup/controller/setup_services.h"
#include "application/router/lock.h"
#include "tests/application/features/support/fake_biometric_key.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// Setup services that write down every call in order and fail where the test asks.
class FakeSetupServices final : public SetupServices {
public:
    std::vector<std::string> calls;
    // One for each call that can fail. A text that is set is thrown at every such call until the
    // test resets it.
    std::optional<std::string> failCreate, failRename, failEnsure, failAdd, failRemoval;
    bool removalPasswordSet = false;
    // Empty until openSession() is called, by the flow or by the test itself.
    std::optional<crypto::VaultSession> session;
    FakeBiometricKey biometric;
    std::shared_ptr<Lock> lockHolder = std::make_shared<Lock>();

    QCoro::Task<crypto::VaultSession> createVault(std::string masterPassword) override;
    QCoro::Task<void> addMasterCredential(crypto::MethodKind kind, std::string label, crypto::PasswordSecret secret,
                                          const crypto::VaultSession& session) override;
    void openSession(crypto::VaultSession opened) override;
    // Points into the optional above, or is null before a session is opened. Opening another one
    // replaces the object behind the pointer.
    const crypto::VaultSession* currentSession() override { return session ? &*session : nullptr; }
    QCoro::Task<void> renameDevice(std::string name) override;
    QCoro::Task<void> ensureMembership() override;
    QCoro::Task<bool> hasRemovalPassword() override;
    QCoro::Task<void> setRemovalPassword(crypto::PasswordSecret password) override;
    crypto::BiometricUnlockKey& biometricKey() override { return biometric; }
    QCoro::Task<void> credentialAdded(crypto::MethodKind kind) override;
    QCoro::Task<void> biometricEnabled() override;
    Lock& lock() override { return *lockHolder; }
};

}  // namespace ostrel::test
