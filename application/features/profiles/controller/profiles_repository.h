/*
 * Declares the seam between the profile features and the vault: an abstract set of operations and
 * the implementation that passes them on to a shared VaultRepository. Callers hold the abstract
 * type, so a fake can take its place. Each operation is given the session to act under, and none
 * is stored here. Creating a profile and checking a password are tasks to be awaited, while the
 * rest have taken effect or thrown by the time they return.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/data/profiles/profile.h"
#include "application/data/repositories/credential_conflict.h"
#include "application/data/repositories/vault_repository.h"
#include "crypto/vault/unlock_secret.h"
#include "crypto/vault/vault_session.h"
#endif

namespace ostrel {

using SharedItem = VaultRepository::SharedItem;

// The vault operations that change profiles and who may open what. The program hands
// out the vault repository behind it; tests put in a fake that records the calls.
class ProfilesRepository {
public:
    // Implementations are held and destroyed through this base type, which needs the destructor to
    // be virtual.
    virtual ~ProfilesRepository() = default;

    // The strings and the secret are taken by value so that they live in the coroutine across a
    // wait. The session is only referenced and must outlive the returned task.
    virtual QCoro::Task<Profile> createProfile(const crypto::VaultSession& session, std::string name,
                                               std::string iconId, std::string colorId,
                                               crypto::PasswordSecret password) = 0;
    virtual void editProfile(const crypto::VaultSession& session, const std::string& profileId,
                             const std::string& name, const std::string& iconId, const std::string& colorId) = 0;
    virtual void removeProfile(const std::string& profileId, const crypto::VaultSession& session) = 0;
    // Grants the nodes with every folder on their paths.
    virtual void shareNodes(const std::vector<std::string>& nodeIds, const crypto::VaultSession& session,
                            const std::string& profileId) = 0;
    // All three ids are plain strings, so the compiler does not notice a swap: the node comes
    // first, then the folder, and the profile last, after the session.
    virtual void shareIntoFolder(const std::string& nodeId, const std::string& folderId,
                                 const crypto::VaultSession& session, const std::string& profileId) = 0;
    virtual void revokeNodeFromProfile(const std::string& nodeId, const crypto::VaultSession& session,
                                       const std::string& profileId) = 0;
    // The new parent comes before the node that moves, the reverse of shareIntoFolder(), where the
    // node precedes the folder.
    virtual void reparent(const crypto::VaultSession& session, const std::string& newParentId,
                          const std::string& nodeId) = 0;
    // Takes the candidate secret over by value; the session must stay alive until the task ends.
    // The result is an optional, so test it before reading a conflict from it.
    virtual QCoro::Task<std::optional<CredentialConflict>> passwordConflict(crypto::PasswordSecret candidate,
                                                                            const crypto::VaultSession& session) = 0;
};

// The vault repository itself.
class VaultProfilesRepository final : public ProfilesRepository {
public:
    // `repository` must not be null, since the methods dereference it without a check.
    explicit VaultProfilesRepository(std::shared_ptr<VaultRepository> repository)
        : m_repository(std::move(repository)) {}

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

private:
    // Shared, so that a running coroutine can hold its own copy and outlast this object.
    std::shared_ptr<VaultRepository> m_repository;
};

}  // namespace ostrel
