/*
 * Carries out the unlock flow's steps on the container: trying a secret, refreshing or opening a
 * session, and the deletions and decoy seeding that go with it. Repository steps wait for the
 * repository to be built and then work on it; openSession() does not wait, so the unlock or
 * creation that made the session must come first. The invalidate calls drop cached provider
 * answers, so that later reads look again.
 */
#include "application/app/screens/shell_unlock_services.h"

#include "application/core/provider_container.h"
#include "application/app/providers/providers.h"
#include "application/data/sync/device_identity_store.h"
#include "application/app/providers/vault_wipe.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/duress/decoy_generator.h"
#include "application/core/time_providers.h"
#include "application/shell/session/session.h"
#include "application/router/lock.h"
#include "crypto/common/base64.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/primitives/crypto_backend.h"

#include <sodium.h>

#include <exception>
#include <stdexcept>

namespace ostrel {

ShellUnlockServices::ShellUnlockServices(ProviderContainer& container) : m_container(&container) {}

ProviderContainer& ShellUnlockServices::container() {
    if (!m_container) throw std::logic_error("the provider container is gone");
    return *m_container;
}

QCoro::Task<crypto::UnlockOutcome> ShellUnlockServices::unlock(const crypto::UnlockSecret& secret) {
    // Copied before the first wait: the caller's secret may be gone by then.
    crypto::UnlockSecret copy = std::visit(
        [](const auto& value) -> crypto::UnlockSecret {
            // Picks the copying method by the secret's type: one with a `key` member is cloned
            // into a new RawKeySecret, the others offer copy(). The test happens at compile time,
            // so each type needs only its own method.
            if constexpr (requires { value.key; }) {
                return crypto::RawKeySecret{value.key.clone()};
            } else {
                return value.copy();
            }
        },
        secret);
    auto repository = co_await container().future(vaultRepositoryProvider);
    co_return co_await repository->unlock(copy);
}

QCoro::Task<bool> ShellUnlockServices::isDeviceRevoked() {
    auto repository = co_await container().future(vaultRepositoryProvider);
    co_return repository->isDeviceRevoked();
}

// Takes the session by value, lets the repository change it in place and hands the same object
// back; the caller goes on with the returned one.
QCoro::Task<crypto::VaultSession> ShellUnlockServices::migrateAndRefresh(crypto::VaultSession session) {
    auto repository = co_await container().future(vaultRepositoryProvider);
    repository->migrateAndRefresh(session);
    co_return std::move(session);
}

// The caller must keep `session` alive until the task ends, as it is read after the wait for the
// repository.
QCoro::Task<void> ShellUnlockServices::scopedDelete(const crypto::VaultSession& session) {
    auto repository = co_await container().future(vaultRepositoryProvider);
    repository->duressCodes().scopedDelete(session);
}

QCoro::Task<void> ShellUnlockServices::wipeVault() {
    auto repository = co_await container().future(vaultRepositoryProvider);
    repository->wipe();
    // Follows the wipe, so that what is reloaded reflects the emptied vault. The container is
    // looked up again because it may have gone during the wait.
    reloadAfterWipe(container());
}

QCoro::Task<crypto::VaultSession> ShellUnlockServices::createVault(crypto::PasswordSecret masterPassword) {
    auto repository = co_await container().future(vaultRepositoryProvider);
    co_return co_await repository->createVault(std::move(masterPassword));
}

QCoro::Task<void> ShellUnlockServices::seedDecoyVault(const crypto::VaultSession& session) {
    auto repository = co_await container().future(vaultRepositoryProvider);
    DecoyContent content = decoyContentFor(*container().read(cryptoBackendProvider));
    QCoro::Task<> seeding =
        ostrel::seedDecoyVault(*repository, session, std::move(content), container().read(clockProvider)->nowMs());
    co_await std::move(seeding);
}

void ShellUnlockServices::destroyHardwareSecret() { container().read(hardwareSecretProvider)->destroy(); }

crypto::BiometricUnlockKey& ShellUnlockServices::biometricKey() {
    return *container().read(biometricUnlockKeyProvider);
}

crypto::PasswordSecret ShellUnlockServices::randomPassword() {
    // 24 random bytes give 32 base64url characters (24 / 3 * 4), so no padding would be needed at
    // this length.
    Bytes random = container().read(cryptoBackendProvider)->randomBytes(24);
    std::string text = crypto::toBase64Url(random, crypto::Base64Padding::dropped);
    // Clears the raw bytes, from which the password could be rebuilt; sodium_memzero is not
    // optimised away as a plain memset may be. The text itself is moved into the returned secret.
    sodium_memzero(random.data(), random.size());
    return crypto::PasswordSecret(std::move(text));
}

QCoro::Task<bool> ShellUnlockServices::destroyVaultData() {
    // The one device wipe of the program: every step is tried and a failure reported.
    QCoro::Task<bool> wipe = ostrel::destroyVaultData(container());
    const bool erased = co_await wipe;
    co_return erased;
}

void ShellUnlockServices::openSession(crypto::VaultSession session) {
    // The repository is built by now: the session was opened through it.
    std::shared_ptr<VaultRepository> repository = container().state(vaultRepositoryProvider).value;
    container().read(sessionProvider)->open(std::move(session), repository);
}

void ShellUnlockServices::closeSession() { container().read(sessionProvider)->close(); }

void ShellUnlockServices::invalidateHardwareSecret() { container().invalidate(hardwareSecretProvider); }

void ShellUnlockServices::invalidateVaultExists() { container().invalidate(vaultExistsProvider); }

Lock& ShellUnlockServices::lock() { return *container().read(lockProvider); }

}  // namespace ostrel
