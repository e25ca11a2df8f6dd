/*
 * Carries out vault, session, membership and settings operations by looking up the responsible
 * service in the provider container at each call. Nothing looked up is stored, so a provider that
 * was invalidated is asked for anew next time. Operations on the vault wait for the repository
 * first, which means arguments passed by reference must stay alive until the returned task has
 * finished. Where a change makes a kept value stale, the matching provider is invalidated after
 * the change.
 */
#include "application/app/root_services.h"

#include "application/core/provider_container.h"
#include "application/data/providers/providers.h"
#include "application/data/providers/stand_ins/decoy_generator.h"
#include "application/data/providers/stand_ins/device_identity_store.h"
#include "application/data/providers/stand_ins/membership_service.h"
#include "application/data/providers/vault_wipe.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/session/controller/session.h"
#include "application/features/settings/controller/settings.h"
#include "application/lifecycle/timers.h"
#include "application/router/lock.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/vault/base64.h"
#include "crypto/vault/scope_exit.h"

#include <algorithm>
#include <stdexcept>

namespace ostrel {

namespace {

// A multiple of three, so base64 needs no padding: 24 bytes are 8 groups of 3, each giving 4
// characters, 32 in all. With 25 bytes the text would be 36 characters, two of them '=', and 34
// once those are stripped.
constexpr std::size_t kRandomPasswordBytes = 24;

// A raw key is duplicated through an explicit clone, and whoever holds the copy has to destroy it;
// unlockWith does so.
crypto::UnlockSecret copyOf(const crypto::UnlockSecret& secret) {
    if (const auto* typed = std::get_if<crypto::PasswordSecret>(&secret)) return *typed;
    return crypto::RawKeySecret{std::get<crypto::RawKeySecret>(secret).key.clone()};
}

}  // namespace

RootServices::RootServices(ProviderContainer& container) : m_container(&container) {}

// The methods go through this check at each use, also when they resume after a wait, because the
// container may have gone in the meantime.
ProviderContainer& RootServices::container() {
    if (!m_container) throw std::logic_error("the provider container is gone");
    return *m_container;
}

QCoro::Task<std::shared_ptr<VaultRepository>> RootServices::repository() {
    co_return co_await container().future(vaultRepositoryProvider);
}

QCoro::Task<crypto::VaultSession> RootServices::createVault(std::string masterPassword) {
    auto vault = co_await repository();
    // The task first: GCC 12 may destroy the call's argument temporaries twice across a
    // suspension inside one expression.
    auto created = vault->createVault(std::move(masterPassword));
    co_return co_await created;
}

void RootServices::openSession(crypto::VaultSession session) {
    container().read(sessionProvider)->open(std::move(session));
}

crypto::BiometricUnlockKey& RootServices::biometricKey() {
    return *container().read(biometricUnlockKeyProvider);
}

Lock& RootServices::lock() {
    return *container().read(lockProvider);
}

// This has to stay a plain function. As a coroutine it would hold only the reference while
// suspended, and the caller's secret might no longer exist on resumption.
QCoro::Task<crypto::UnlockOutcome> RootServices::unlock(const crypto::UnlockSecret& secret) {
    // The caller's secret is copied before anything waits; the copy is destroyed here.
    return unlockWith(copyOf(secret));
}

QCoro::Task<crypto::UnlockOutcome> RootServices::unlockWith(crypto::UnlockSecret secret) {
    // Runs when the coroutine ends, whether by result or exception, and so also when the
    // repository cannot be had. A password secret is left to its own destructor.
    crypto::ScopeExit destroyCopy([&secret] {
        if (auto* raw = std::get_if<crypto::RawKeySecret>(&secret)) raw->key.destroy();
    });
    auto vault = co_await repository();
    co_return co_await vault->unlock(secret);
}

QCoro::Task<bool> RootServices::isDeviceRevoked() {
    auto vault = co_await repository();
    co_return vault->isDeviceRevoked();
}

// The session is handed over and comes back only as the result. If the migration throws, it is
// destroyed along with this coroutine.
QCoro::Task<crypto::VaultSession> RootServices::migrateAndRefresh(crypto::VaultSession session) {
    auto vault = co_await repository();
    vault->migrateAndRefresh(session);
    co_return std::move(session);
}

// The session is used only after the wait for the repository, so the caller must keep it alive
// until the task is done.
QCoro::Task<void> RootServices::scopedDelete(const crypto::VaultSession& session) {
    auto vault = co_await repository();
    vault->scopedDelete(session);
}

QCoro::Task<void> RootServices::wipeVault() {
    auto vault = co_await repository();
    vault->wipe();
    // Follows the wipe so that the holders read the emptied tables; the other way round they could
    // load the old rows again.
    reloadAfterWipe(container());
}

QCoro::Task<void> RootServices::seedDecoyVault(const crypto::VaultSession& session) {
    auto vault = co_await repository();
    auto backend = container().read(cryptoBackendProvider);
    const DecoyContent content = DecoyGenerator(*backend).generate();
    // The qualification is needed: inside the class the plain name finds this member function, not
    // the free function of the same name.
    ostrel::seedDecoyVault(*vault, session, content, container().read(clockProvider)->nowMs());
}

void RootServices::destroyHardwareSecret() {
    container().read(hardwareSecretProvider)->destroy();
}

std::string RootServices::randomPassword() {
    // 24 random bytes as unpadded base64url: 32 characters.
    std::string text = crypto::toBase64(
        container().read(cryptoBackendProvider)->randomBytes(kRandomPasswordBytes));
    // Each replacement is one character for one, so the length stays as it was.
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(std::remove(text.begin(), text.end(), '='), text.end());
    return text;
}

QCoro::Task<bool> RootServices::destroyVaultData() {
    return ostrel::destroyVaultData(container());
}

void RootServices::closeSession() {
    container().read(sessionProvider)->close();
}

void RootServices::invalidateHardwareSecret() {
    container().invalidate(hardwareSecretProvider);
}

void RootServices::invalidateVaultExists() {
    container().invalidate(vaultExistsProvider);
}

QCoro::Task<void> RootServices::addMasterCredential(crypto::MethodKind kind, std::string label,
                                                    crypto::PasswordSecret secret,
                                                    const crypto::VaultSession& session) {
    auto vault = co_await repository();
    // The task is named before it is awaited, for the reason given in createVault.
    auto added = vault->addMasterCredential(kind, std::move(label), std::move(secret), session);
    co_await added;
}

// The pointer is borrowed from the session holder and is null when that holds no session. It must
// not be kept across closing or replacing the session.
const crypto::VaultSession* RootServices::currentSession() {
    return container().read(sessionProvider)->state().get();
}

QCoro::Task<void> RootServices::renameDevice(std::string name) {
    auto store = co_await container().future(deviceIdentityStoreProvider);
    auto renamed = store->rename(std::move(name));
    co_await renamed;
    // Only after the rename has finished: invalidated earlier, the provider could be read in
    // between and keep the old name.
    container().invalidate(deviceIdentityProvider);
}

QCoro::Task<void> RootServices::ensureMembership() {
    auto membership = co_await container().future(membershipServiceProvider);
    co_await membership->ensure();
}

QCoro::Task<bool> RootServices::hasRemovalPassword() {
    auto membership = co_await container().future(membershipServiceProvider);
    co_return membership->hasRemovalPassword();
}

QCoro::Task<void> RootServices::setRemovalPassword(std::string password) {
    auto membership = co_await container().future(membershipServiceProvider);
    auto stored = membership->setRemovalPassword(std::move(password));
    co_await stored;
}

QCoro::Task<void> RootServices::credentialAdded(crypto::MethodKind kind) {
    // The handle returned by read is a temporary that lives until the whole expression ends, so it
    // spans the wait.
    co_await container().read(settingsProvider)->credentialAdded(kind);
}

QCoro::Task<void> RootServices::biometricEnabled() {
    co_await container().read(settingsProvider)->biometricEnabled();
}

}  // namespace ostrel
