#pragma once

#include "application/data/database/ostrel_database.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/settings/settings_store.h"
#include "application/features/setup/controller/setup_services.h"
#include "application/features/unlock/controller/unlock_services.h"
#include "application/router/lock.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/application/features/support/fake_biometric_key.h"
#include "tests/crypto/vault/fake_hardware_secret.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::test {

// The program's services over a vault in a folder, for tests that walk whole roads:
// the real database, settings store, vault crypto and repository, with an in-memory
// device secret and biometric key and small stand-ins where the shell's own services
// (session, device identity, membership, decoy content) are not needed in full.
// Making a second one over the same folder is what a restart of the program looks like.
class TestShell : public UnlockServices, public SetupServices {
public:
    explicit TestShell(const std::filesystem::path& folder);
    ~TestShell() override;

    OstrelDatabase& database() { return *m_db; }
    VaultRepository& repository() { return *m_repository; }
    SettingsStore& settings() { return m_settings; }
    std::shared_ptr<Lock> lockHandle() const { return m_lock; }
    const crypto::VaultSession* session() const { return m_session ? &*m_session : nullptr; }
    // Closes the session and locks, as the lock-now control does.
    void lockNow();

    FakeBiometricKey biometric;
    crypto::test::FakeHardwareSecret hardwareSecret;
    std::optional<std::string> deviceName;
    std::optional<std::string> removalPassword;

    // Both.
    QCoro::Task<crypto::VaultSession> createVault(std::string masterPassword) override;
    QCoro::Task<crypto::VaultSession> createVault(crypto::PasswordSecret masterPassword) override;
    void openSession(crypto::VaultSession session) override;
    crypto::BiometricUnlockKey& biometricKey() override { return biometric; }
    Lock& lock() override { return *m_lock; }

    // Unlock.
    QCoro::Task<crypto::UnlockOutcome> unlock(const crypto::UnlockSecret& secret) override;
    QCoro::Task<bool> isDeviceRevoked() override;
    QCoro::Task<crypto::VaultSession> migrateAndRefresh(crypto::VaultSession session) override;
    QCoro::Task<void> scopedDelete(const crypto::VaultSession& session) override;
    QCoro::Task<void> wipeVault() override;
    QCoro::Task<void> seedDecoyVault(const crypto::VaultSession& session) override;
    void destroyHardwareSecret() override { hardwareSecret.destroy(); }
    crypto::PasswordSecret randomPassword() override;
    QCoro::Task<bool> destroyVaultData() override;
    void closeSession() override;
    void invalidateHardwareSecret() override {}
    void invalidateVaultExists() override {}

    // Setup.
    QCoro::Task<void> addMasterCredential(crypto::MethodKind kind, std::string label, crypto::PasswordSecret secret,
                                          const crypto::VaultSession& session) override;
    const crypto::VaultSession* currentSession() override { return session(); }
    QCoro::Task<void> renameDevice(std::string name) override;
    QCoro::Task<void> ensureMembership() override { co_return; }
    QCoro::Task<bool> hasRemovalPassword() override { co_return removalPassword.has_value(); }
    QCoro::Task<void> setRemovalPassword(crypto::PasswordSecret password) override;
    QCoro::Task<void> credentialAdded(crypto::MethodKind kind) override;
    QCoro::Task<void> biometricEnabled() override;

    // The name of the folder the decoy seeding adds under the first root.
    static constexpr const char* kDecoyFolder = "Streaming";

private:
    std::unique_ptr<OstrelDatabase> m_db;
    crypto::DefaultCryptoBackend m_backend;
    std::unique_ptr<crypto::VaultCrypto> m_crypto;
    std::unique_ptr<VaultRepository> m_repository;
    SettingsStore m_settings;
    std::shared_ptr<Lock> m_lock = std::make_shared<Lock>();
    std::optional<crypto::VaultSession> m_session;
};

}  // namespace ostrel::test
