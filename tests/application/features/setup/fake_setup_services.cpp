/*
 * Answers the setup flow's calls without a vault or a device. Each method first adds a line with
 * its name and arguments to `calls`; those that can fail then throw if the test set a failure, so
 * a failed call is in the log too.
 */
#include "tests/application/features/setup/fake_setup_services.h"

#include "tests/application/features/support/fake_sessions.h"

#include <stdexcept>

namespace ostrel::test {

namespace {

// The failure's text becomes the exception's message, so a test can look for it on the page.
// Without a failure nothing happens.
void failWith(const std::optional<std::string>& failure) {
    if (failure) throw std::runtime_error(*failure);
}

}  // namespace

QCoro::Task<crypto::VaultSession> FakeSetupServices::createVault(std::string masterPassword) {
    calls.push_back("createVault " + masterPassword);
    failWith(failCreate);
    co_return fakeSession("master");
}

QCoro::Task<void> FakeSetupServices::addMasterCredential(crypto::MethodKind kind, std::string label,
                                                         crypto::PasswordSecret secret, const crypto::VaultSession&) {
    // The kind, the label and the secret are joined by spaces, as in "addMasterCredential pin PIN
    // 2468". The session is not logged.
    calls.push_back("addMasterCredential " + std::string(crypto::nameOf(kind)) + " " + label + " " + std::string(secret.text()));
    failWith(failAdd);
    co_return;
}

void FakeSetupServices::openSession(crypto::VaultSession opened) {
    calls.push_back("openSession");
    // Replaces any earlier session; from here on currentSession() returns this one.
    session.emplace(std::move(opened));
}

QCoro::Task<void> FakeSetupServices::renameDevice(std::string name) {
    calls.push_back("renameDevice " + name);
    failWith(failRename);
    co_return;
}

QCoro::Task<void> FakeSetupServices::ensureMembership() {
    calls.push_back("ensureMembership");
    failWith(failEnsure);
    co_return;
}

QCoro::Task<bool> FakeSetupServices::hasRemovalPassword() {
    calls.push_back("hasRemovalPassword");
    co_return removalPasswordSet;
}

// Leaves removalPasswordSet alone: what hasRemovalPassword() answers is up to the test.
QCoro::Task<void> FakeSetupServices::setRemovalPassword(crypto::PasswordSecret password) {
    calls.push_back("setRemovalPassword " + std::string(password.text()));
    failWith(failRemoval);
    co_return;
}

QCoro::Task<void> FakeSetupServices::credentialAdded(crypto::MethodKind kind) {
    calls.push_back("credentialAdded " + std::string(crypto::nameOf(kind)));
    co_return;
}

QCoro::Task<void> FakeSetupServices::biometricEnabled() {
    calls.push_back("biometricEnabled");
    co_return;
}

}  // namespace ostrel::test
