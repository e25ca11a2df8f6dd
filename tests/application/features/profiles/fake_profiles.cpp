/*
 * Stands in for the profile storage, its services and the drop questions, so that controllers and
 * sheets can be tested without a vault on disk. Repository methods turn their arguments into one
 * line of text and pass it to record(), which either stores it or throws. The services hand out
 * that same repository and log refreshes in a list of their own, while the drop questions log what
 * was asked and return a preset answer. Tests set the answers and failures first, run the code,
 * then compare the logs.
 */
#include "tests/application/features/profiles/fake_profiles.h"

#include "crypto/primitives/default_crypto_backend.h"

#include <stdexcept>

namespace ostrel::test {

// The backend is static so that it outlives the sessions it is passed to. The private key is
// cloned into the payload because the whole pair is moved into the session afterwards.
std::shared_ptr<crypto::VaultSession> sessionOf(bool master) {
    static crypto::DefaultCryptoBackend backend;
    crypto::AsymmetricKeyPair pair = backend.generateX25519KeyPair();
    crypto::IdentityPayload payload;
    payload.label = master ? "Master password" : "Kid";
    payload.isMaster = master;
    payload.secretKey = pair.privateKey.clone();
    return std::make_shared<crypto::VaultSession>(master ? "master" : "kid", "method", std::move(payload), backend,
                                                  crypto::SecureBytes::take(backend.randomBytes(32)),
                                                  std::move(pair));
}

// The method name is the text up to the first space, so "shareNodes n1 kid" is matched as
// "shareNodes". The throw comes before the push, so a failed call leaves no line in calls.
void FakeProfilesRepository::record(const std::string& call) {
    const std::string name = call.substr(0, call.find(' '));
    if (name == failing) throw std::runtime_error("the disk is full");
    calls.push_back(call);
}

QCoro::Task<Profile> FakeProfilesRepository::createProfile(const crypto::VaultSession&, std::string name,
                                                           std::string iconId, std::string colorId,
                                                           crypto::PasswordSecret password) {
    // Empty arguments still keep their separators: with no colour the line reads "createProfile
    // Kid moon  pw", with two spaces before the password.
    record("createProfile " + name + " " + iconId + " " + colorId + " " + std::string(password.text()));
    co_return Profile{.id = "new", .name = name, .iconId = iconId, .isMaster = false, .colorId = colorId};
}

void FakeProfilesRepository::editProfile(const crypto::VaultSession&, const std::string& profileId,
                                         const std::string& name, const std::string& iconId,
                                         const std::string& colorId) {
    record("editProfile " + profileId + " " + name + " " + iconId + " " + colorId);
}

void FakeProfilesRepository::removeProfile(const std::string& profileId, const crypto::VaultSession&) {
    record("removeProfile " + profileId);
}

void FakeProfilesRepository::shareNodes(const std::vector<std::string>& nodeIds, const crypto::VaultSession&,
                                        const std::string& profileId) {
    std::string ids;
    // Several ids are joined with commas and no spaces, so n1 and n2 become "n1,n2" and remain one
    // word of the line.
    for (const std::string& id : nodeIds) ids += (ids.empty() ? "" : ",") + id;
    record("shareNodes " + ids + " " + profileId);
}

void FakeProfilesRepository::shareIntoFolder(const std::string& nodeId, const std::string& folderId,
                                             const crypto::VaultSession&, const std::string& profileId) {
    record("shareIntoFolder " + nodeId + " " + folderId + " " + profileId);
}

void FakeProfilesRepository::revokeNodeFromProfile(const std::string& nodeId, const crypto::VaultSession&,
                                                   const std::string& profileId) {
    record("revokeNodeFromProfile " + nodeId + " " + profileId);
}

// The line names the node first and the new parent second, the reverse of the parameter order:
// "reparent n1 home".
void FakeProfilesRepository::reparent(const crypto::VaultSession&, const std::string& newParentId,
                                      const std::string& nodeId) {
    record("reparent " + nodeId + " " + newParentId);
}

// An empty conflict means that the password is free. The call is recorded first, so naming it in
// failing makes the check itself throw.
QCoro::Task<std::optional<CredentialConflict>> FakeProfilesRepository::passwordConflict(
    crypto::PasswordSecret candidate, const crypto::VaultSession&) {
    record("passwordConflict " + std::string(candidate.text()));
    co_return conflict;
}

QCoro::Task<std::shared_ptr<ProfilesRepository>> FakeProfilesServices::repository() {
    // The pointer is converted to the interface type but still shares the test's object, so calls
    // made through it show up in fake->calls.
    co_return std::shared_ptr<ProfilesRepository>(fake);
}

void FakeProfilesServices::refresh(const ProfileRefresh& list) {
    using What = ProfileRefresh::What;
    std::string name;
    switch (list.what) {
        case What::visibleProfiles: name = "visibleProfiles"; break;
        case What::nodeAccess: name = "nodeAccess"; break;
        case What::sharedItems: name = "sharedItems"; break;
        case What::profileChips: name = "profileChips"; break;
        case What::masterProfileView: name = "masterProfileView"; break;
    }
    // The key is added only when there is one, giving "nodeAccess n1" but plain "profileChips".
    refreshes.push_back(list.key.empty() ? name : name + " " + list.key);
}

QCoro::Task<void> FakeProfilesServices::reloadOwnTree() {
    // Goes into the same list as the refreshes, so a test can check the order between the two.
    refreshes.push_back("reloadOwnTree");
    co_return;
}

QCoro::Task<std::optional<Transfer>> FakeDropQuestions::askIntoOwnVault() {
    asked.push_back(QStringLiteral("own vault"));
    co_return answer;
}

QCoro::Task<std::optional<Transfer>> FakeDropQuestions::askIntoProfile(QString targetName) {
    asked.push_back(targetName);
    co_return answer;
}

}  // namespace ostrel::test
