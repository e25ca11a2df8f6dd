#pragma once

#include "common/completer.h"
#include "application/features/unlock/controller/unlock_services.h"
#include "application/router/lock.h"
#include "tests/application/features/support/fake_biometric_key.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// Unlock services that answer from a table of typed codes and write down every call in
// order, so a test sees what the flow asked of the vault, the device and the shell.
class FakeUnlockServices final : public UnlockServices {
public:
    enum class Code { success, decoy, scoped, duress };

    std::map<std::string, Code> codes;  // anything else fails
    std::vector<std::string> calls;
    int unlockCalls = 0;
    bool revoked = false;
    bool eraseSucceeds = true;
    bool scopedDeleteFails = false;
    std::optional<std::string> unlockThrows;   // the error's text
    std::optional<std::string> unlockDamaged;  // the text of a RowTypeError: the vault's file is damaged
    bool missingDeviceKey = false;
    // While set, unlock waits for it before answering.
    std::shared_ptr<Completer<bool>> gate;
    std::vector<std::string> opened;  // the labels of the sessions handed to the holder
    std::optional<std::string> createdWith;
    FakeBiometricKey biometric;
    std::shared_ptr<Lock> lockHolder = std::make_shared<Lock>();

    QCoro::Task<crypto::UnlockOutcome> unlock(const crypto::UnlockSecret& secret) override;
    QCoro::Task<bool> isDeviceRevoked() override;
    QCoro::Task<crypto::VaultSession> migrateAndRefresh(crypto::VaultSession session) override;
    QCoro::Task<void> scopedDelete(const crypto::VaultSession& session) override;
    QCoro::Task<void> wipeVault() override;
    QCoro::Task<crypto::VaultSession> createVault(crypto::PasswordSecret masterPassword) override;
    QCoro::Task<void> seedDecoyVault(const crypto::VaultSession& session) override;
    void destroyHardwareSecret() override { calls.push_back("destroyHardwareSecret"); }
    crypto::BiometricUnlockKey& biometricKey() override { return biometric; }
    crypto::PasswordSecret randomPassword() override { return crypto::PasswordSecret(std::string(32, 'r')); }
    QCoro::Task<bool> destroyVaultData() override;
    void openSession(crypto::VaultSession session) override;
    void closeSession() override { calls.push_back("closeSession"); }
    void invalidateHardwareSecret() override { calls.push_back("invalidateHardwareSecret"); }
    void invalidateVaultExists() override { calls.push_back("invalidateVaultExists"); }
    Lock& lock() override { return *lockHolder; }
};

}  // namespace ostrel::test
