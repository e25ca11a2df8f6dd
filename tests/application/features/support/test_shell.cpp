/*
 * Passes the vault calls of the unlock and setup roads on to one repository and keeps the rest in
 * members a test can read, such as the device name, the removal password and the biometric key.
 * The open session lives here too: openSession puts it in place, and closeSession, lockNow or the
 * destructor ends it. Settings go through a store over the same database as the repository.
 */
#include "tests/application/features/support/test_shell.h"

#include "application/core/clock.h"

#include <stdexcept>

namespace ostrel::test {

// The members are built in the order the class declares them, and each is handed ones made before
// it: the crypto needs the backend and the device secret, the repository needs the crypto and the
// database. Reordering the declarations would pass on objects not yet built.
TestShell::TestShell(const std::filesystem::path& folder)
    : m_db(OstrelDatabase::open(folder)),
      m_crypto(std::make_unique<crypto::VaultCrypto>(m_backend, hardwareSecret, wallClockOf(systemClock()))),
      m_repository(std::make_unique<VaultRepository>(*m_crypto, VaultDao(*m_db), *m_db)),
      m_settings(VaultDao(*m_db)) {}

// The session and the repository go before the database closes, since the repository works on it.
TestShell::~TestShell() {
    m_session.reset();
    m_repository.reset();
    m_db->close();
}

// The session is closed first, so session() is already null for whatever reacts to the lock.
void TestShell::lockNow() {
    closeSession();
    m_lock->lock(false, LockReasons::kLockNow);
}

QCoro::Task<crypto::VaultSession> TestShell::createVault(std::string masterPassword) {
    co_return co_await m_repository->createVault(std::move(masterPassword));
}

QCoro::Task<crypto::VaultSession> TestShell::createVault(crypto::PasswordSecret masterPassword) {
    co_return co_await m_repository->createVault(std::move(masterPassword));
}

// Ends a session that is still open before taking the new one; pointers obtained earlier from
// session() are then no longer valid.
void TestShell::openSession(crypto::VaultSession session) {
    m_session.reset();
    m_session.emplace(std::move(session));
}

void TestShell::closeSession() { m_session.reset(); }

// Returns the repository's own task. The secret is passed by reference, so the caller keeps it
// alive until the task is done.
QCoro::Task<crypto::UnlockOutcome> TestShell::unlock(const crypto::UnlockSecret& secret) {
    return m_repository->unlock(secret);
}

QCoro::Task<bool> TestShell::isDeviceRevoked() { co_return m_repository->isDeviceRevoked(); }

// The session is refreshed in place and handed back, so the caller goes on with the returned one.
QCoro::Task<crypto::VaultSession> TestShell::migrateAndRefresh(crypto::VaultSession session) {
    m_repository->migrateAndRefresh(session);
    co_return session;
}

// The co_return makes this a coroutine, so the error appears when the task is awaited.
QCoro::Task<void> TestShell::scopedDelete(const crypto::VaultSession&) {
    throw std::logic_error("scoped duress is not part of these roads");
    co_return;
}

QCoro::Task<void> TestShell::wipeVault() {
    m_repository->wipe();
    co_return;
}

QCoro::Task<void> TestShell::seedDecoyVault(const crypto::VaultSession& session) {
    std::vector<OpenNode> roots = m_repository->reads().roots(session);
    if (roots.empty()) throw std::runtime_error("the new vault has no root folder");
    m_repository->treeWriter().createChild(kDecoyFolder, roots.front(), session, crypto::NodeType::folder);
    co_return;
}

crypto::PasswordSecret TestShell::randomPassword() { return crypto::PasswordSecret(std::string(32, 'x')); }

// Goes further than wipeVault, which leaves the device secret and the biometric key in place.
QCoro::Task<bool> TestShell::destroyVaultData() {
    m_repository->wipe();
    hardwareSecret.destroy();
    biometric.forget();
    co_return true;
}

QCoro::Task<void> TestShell::addMasterCredential(crypto::MethodKind kind, std::string label,
                                                 crypto::PasswordSecret secret, const crypto::VaultSession& session) {
    co_await m_repository->credentials().addMasterCredential(kind, std::move(label), std::move(secret), session);
}

QCoro::Task<void> TestShell::renameDevice(std::string name) {
    deviceName = std::move(name);
    co_return;
}

QCoro::Task<void> TestShell::setRemovalPassword(crypto::PasswordSecret password) {
    // Kept as plain text for a test to compare; from here on hasRemovalPassword answers true.
    removalPassword = std::string(password.text());
    co_return;
}

// Starts from the settings as stored, so the write adds the credential kind and keeps the other
// values.
QCoro::Task<void> TestShell::credentialAdded(crypto::MethodKind kind) {
    m_settings.write(m_settings.read().withCredential(kind));
    co_return;
}

QCoro::Task<void> TestShell::biometricEnabled() {
    m_settings.write(m_settings.read().copyWith({.biometricEnabled = true, .clearBiometricCredentialId = true}));
    co_return;
}

}  // namespace ostrel::test
