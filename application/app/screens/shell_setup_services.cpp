/*
 * Carries out the setup wizard's steps on the container's repository, session, settings, device
 * identity and membership. Most steps wait for the provider they need and then pass the call on,
 * so the first step to need the repository also waits for it to be built. Opening the session does
 * not wait and relies on createVault() having finished. The container is looked up anew on each
 * use and a logic_error is thrown once it is gone; in the coroutine methods that error reaches
 * whoever awaits the task.
 */
#include "application/app/screens/shell_setup_services.h"

#include "application/core/provider_container.h"
#include "application/app/providers/providers.h"
#include "application/data/sync/device_identity_store.h"
#include "application/data/sync/membership_service.h"
#include "application/data/repositories/vault_repository.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "application/router/lock.h"
#include "crypto/hardware/hardware_secret_source.h"

#include <stdexcept>

namespace ostrel {

ShellSetupServices::ShellSetupServices(ProviderContainer& container) : m_container(&container) {}

ProviderContainer& ShellSetupServices::container() {
    if (!m_container) throw std::logic_error("the provider container is gone");
    return *m_container;
}

QCoro::Task<crypto::VaultSession> ShellSetupServices::createVault(std::string masterPassword) {
    auto repository = co_await container().future(vaultRepositoryProvider);
    co_return co_await repository->createVault(std::move(masterPassword));
}

bool ShellSetupServices::deviceKeyInPrivateFile() {
    return container().read(hardwareSecretProvider)->keptInPrivateFile();
}

// `session` is a reference used after the first wait, so the caller must keep it alive until the
// task ends. The label and secret are taken by value and live in the coroutine itself.
QCoro::Task<void> ShellSetupServices::addMasterCredential(crypto::MethodKind kind, std::string label,
                                                          crypto::PasswordSecret secret,
                                                          const crypto::VaultSession& session) {
    auto repository = co_await container().future(vaultRepositoryProvider);
    co_await repository->credentials().addMasterCredential(kind, std::move(label), std::move(secret), session);
}

void ShellSetupServices::openSession(crypto::VaultSession session) {
    // The repository is built by now: the session was opened through it.
    std::shared_ptr<VaultRepository> repository = container().state(vaultRepositoryProvider).value;
    container().read(sessionProvider)->open(std::move(session), repository);
}

// The raw pointer is null when no session is open and does not keep the session alive: use it at
// once and do not hold it across a wait.
const crypto::VaultSession* ShellSetupServices::currentSession() {
    return container().read(sessionProvider)->state().get();
}

QCoro::Task<void> ShellSetupServices::renameDevice(std::string name) {
    auto store = co_await container().future(deviceIdentityStoreProvider);
    co_await store->rename(std::move(name));
    // Invalidated only after the rename has finished; done earlier, a reader could load the old
    // name again and keep it.
    container().invalidate(deviceIdentityProvider);
}

QCoro::Task<void> ShellSetupServices::ensureMembership() {
    auto membership = co_await container().future(membershipServiceProvider);
    membership->ensure();
}

QCoro::Task<bool> ShellSetupServices::hasRemovalPassword() {
    auto membership = co_await container().future(membershipServiceProvider);
    co_return membership->hasRemovalPassword();
}

QCoro::Task<void> ShellSetupServices::setRemovalPassword(crypto::PasswordSecret password) {
    auto membership = co_await container().future(membershipServiceProvider);
    // Setup runs before any other device knows the account, so there is no old password.
    QCoro::Task<void> setting = membership->setRemovalPassword(std::move(password));
    co_await std::move(setting);
}

// Hands out a reference, not a share of ownership, so the caller must not keep it beyond the
// container's own handle.
crypto::BiometricUnlockKey& ShellSetupServices::biometricKey() { return *container().read(biometricUnlockKeyProvider); }

QCoro::Task<void> ShellSetupServices::credentialAdded(crypto::MethodKind kind) {
    co_await container().read(settingsProvider)->credentialAdded(kind);
}

QCoro::Task<void> ShellSetupServices::biometricEnabled() {
    co_await container().read(settingsProvider)->biometricEnabled();
}

Lock& ShellSetupServices::lock() { return *container().read(lockProvider); }

}  // namespace ostrel
