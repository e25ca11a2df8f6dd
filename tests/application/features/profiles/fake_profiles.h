#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/features/profiles/controller/profile_drops.h"
#include "application/features/profiles/controller/profiles_repository.h"
#include "application/features/profiles/controller/profiles_services.h"
#include "crypto/vault/vault_session.h"

namespace ostrel::test {

// A session made without a vault: the master's, or a profile's.
std::shared_ptr<crypto::VaultSession> sessionOf(bool master);

// Records every repository call as one line ("shareNodes n1 p1"); the call named in
// `failing` throws instead of doing anything.
class FakeProfilesRepository : public ProfilesRepository {
public:
    QCoro::Task<Profile> createProfile(const crypto::VaultSession& session, std::string name, std::string iconId,
                                       std::string colorId, crypto::PasswordSecret password) override;
    void editProfile(const crypto::VaultSession& session, const std::string& profileId, const std::string& name,
                     const std::string& iconId, const std::string& colorId) override;
    void removeProfile(const std::string& profileId, const crypto::VaultSession& session) override;
    void shareNodes(const std::vector<std::string>& nodeIds, const crypto::VaultSession& session,
                    const std::string& profileId) override;
    void shareIntoFolder(const std::string& nodeId, const std::string& folderId, const crypto::VaultSession& session,
                         const std::string& profileId) override;
    void revokeNodeFromProfile(const std::string& nodeId, const crypto::VaultSession& session,
                               const std::string& profileId) override;
    void reparent(const crypto::VaultSession& session, const std::string& newParentId,
                  const std::string& nodeId) override;
    QCoro::Task<std::optional<CredentialConflict>> passwordConflict(crypto::PasswordSecret candidate,
                                                                    const crypto::VaultSession& session) override;

    std::vector<std::string> calls;
    std::string failing;
    // What passwordConflict answers.
    std::optional<CredentialConflict> conflict;

private:
    void record(const std::string& call);
};

// The services over the fake repository; refreshes and own-tree reloads are recorded as
// lines too ("visibleProfiles", "nodeAccess n1", "reloadOwnTree").
class FakeProfilesServices : public ProfilesServices {
public:
    std::shared_ptr<const crypto::VaultSession> session() override { return current; }
    QCoro::Task<std::shared_ptr<ProfilesRepository>> repository() override;
    void refresh(const ProfileRefresh& list) override;
    QCoro::Task<void> reloadOwnTree() override;
    std::string ownHomeRootId() override { return homeRootId; }
    std::vector<Profile> visibleProfilesNow() override { return profiles; }

    std::shared_ptr<crypto::VaultSession> current = sessionOf(true);
    std::shared_ptr<FakeProfilesRepository> fake = std::make_shared<FakeProfilesRepository>();
    std::vector<std::string> refreshes;
    std::string homeRootId = "home";
    std::vector<Profile> profiles;
};

// Answers the drop questions with what the test set, and keeps the messages.
class FakeDropQuestions : public DropQuestions {
public:
    bool stillShown() override { return shown; }
    QCoro::Task<std::optional<Transfer>> askIntoOwnVault() override;
    QCoro::Task<std::optional<Transfer>> askIntoProfile(QString targetName) override;
    void tell(const QString& message) override { messages.push_back(message); }

    bool shown = true;
    std::optional<Transfer> answer;
    std::vector<QString> asked;
    std::vector<QString> messages;
};

}  // namespace ostrel::test
