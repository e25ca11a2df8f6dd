/*
 * Plays the vault, device and shell for the unlock tests without real cryptography or storage.
 * Calls append a line to one shared log, and sessions carry a label that later calls write beside
 * their name, so a test can follow one session from unlock to opening. The public switches choose
 * the outcome and are set by the test before the flow runs.
 */
#include "tests/application/features/unlock/fake_unlock_services.h"

#include "application/data/database/vault_dao.h"
#include "crypto/hardware/hardware_secret_missing.h"
#include "tests/application/features/support/fake_sessions.h"

#include <stdexcept>

namespace ostrel::test {

// Counts and logs the attempt before it waits or throws, so failed and unanswered attempts show up
// too. After the gate the error switches are tried in a fixed order, a missing device key first,
// and the table of codes comes last.
QCoro::Task<crypto::UnlockOutcome> FakeUnlockServices::unlock(const crypto::UnlockSecret& secret) {
    ++unlockCalls;
    // A secret that is not a password has no text to look up, so it shares this one key. A test
    // puts "<raw key>" into codes to choose what a biometric unlock finds.
    std::string text = "<raw key>";
    if (const auto* typed = std::get_if<crypto::PasswordSecret>(&secret)) text = std::string(typed->text());
    calls.push_back("unlock " + text);
    if (gate) co_await *gate;
    if (missingDeviceKey) throw crypto::HardwareSecretMissing();
    if (unlockThrows) throw std::runtime_error(*unlockThrows);
    if (unlockDamaged) throw RowTypeError(*unlockDamaged);
    // A text that is not in the table is a wrong code, an ordinary outcome and not an exception.
    const auto found = codes.find(text);
    if (found == codes.end()) co_return crypto::UnlockFailure{};
    switch (found->second) {
    case Code::success: co_return crypto::UnlockSuccess{fakeSession("master")};
    case Code::decoy: co_return crypto::UnlockDecoy{fakeSession("decoy")};
    case Code::scoped: co_return crypto::UnlockScopedDuress{fakeSession("scoped")};
    case Code::duress: co_return crypto::UnlockDuress{};
    }
    co_return crypto::UnlockFailure{};
}

QCoro::Task<bool> FakeUnlockServices::isDeviceRevoked() {
    calls.push_back("isDeviceRevoked");
    co_return revoked;
}

QCoro::Task<crypto::VaultSession> FakeUnlockServices::migrateAndRefresh(crypto::VaultSession session) {
    calls.push_back("migrateAndRefresh");
    co_return session;
}

QCoro::Task<void> FakeUnlockServices::scopedDelete(const crypto::VaultSession& session) {
    calls.push_back("scopedDelete " + session.payload().label);
    if (scopedDeleteFails) throw std::runtime_error("disk full");
    co_return;
}

QCoro::Task<void> FakeUnlockServices::wipeVault() {
    calls.push_back("wipeVault");
    co_return;
}

// Keeps the password in createdWith as well as in the log, so a test can compare it alone. The new
// session's label, "new master", tells it apart from the "master" of a plain unlock.
QCoro::Task<crypto::VaultSession> FakeUnlockServices::createVault(crypto::PasswordSecret masterPassword) {
    createdWith = std::string(masterPassword.text());
    calls.push_back("createVault " + *createdWith);
    co_return fakeSession("new master");
}

QCoro::Task<void> FakeUnlockServices::seedDecoyVault(const crypto::VaultSession& session) {
    calls.push_back("seedDecoyVault " + session.payload().label);
    co_return;
}

QCoro::Task<bool> FakeUnlockServices::destroyVaultData() {
    calls.push_back("destroyVaultData");
    co_return eraseSucceeds;
}

void FakeUnlockServices::openSession(crypto::VaultSession session) {
    calls.push_back("openSession " + session.payload().label);
    opened.push_back(session.payload().label);
}

}  // namespace ostrel::test
