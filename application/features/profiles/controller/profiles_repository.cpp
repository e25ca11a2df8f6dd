/*
 * Forwards each profile operation to the part of the vault repository that carries it out: profile
 * records and revokes go to profileAccess(), grants and moves to treeWriter(), and the password
 * check to credentials(). The two coroutines pin the repository in their own frame before waiting;
 * the other methods finish within the call, so an exception from them reaches the caller directly.
 */
#include "application/features/profiles/controller/profiles_repository.h"

namespace ostrel {

// `session` is a reference that the inner task also receives, so the caller must keep the session
// alive until this task is done. The strings and the secret come by value and are moved on.
QCoro::Task<Profile> VaultProfilesRepository::createProfile(const crypto::VaultSession& session, std::string name,
                                                            std::string iconId, std::string colorId,
                                                            crypto::PasswordSecret password) {
    // The repository stays alive across the wait even if its handle is rebuilt.
    std::shared_ptr<VaultRepository> repository = m_repository;
    QCoro::Task<Profile> creating = repository->profileAccess().createProfile(
        session, std::move(name), std::move(iconId), std::move(colorId), std::move(password));
    Profile made = co_await std::move(creating);
    co_return made;
}

void VaultProfilesRepository::editProfile(const crypto::VaultSession& session, const std::string& profileId,
                                          const std::string& name, const std::string& iconId,
                                          const std::string& colorId) {
    m_repository->profileAccess().editProfile(session, profileId, name, iconId, colorId);
}

void VaultProfilesRepository::removeProfile(const std::string& profileId, const crypto::VaultSession& session) {
    m_repository->profileAccess().removeProfile(profileId, session);
}

void VaultProfilesRepository::shareNodes(const std::vector<std::string>& nodeIds,
                                         const crypto::VaultSession& session, const std::string& profileId) {
    // Sharing goes through the tree writer, whereas taking a node back, in
    // revokeNodeFromProfile(), goes through profileAccess().
    m_repository->treeWriter().shareNodes(nodeIds, session, profileId);
}

void VaultProfilesRepository::shareIntoFolder(const std::string& nodeId, const std::string& folderId,
                                              const crypto::VaultSession& session, const std::string& profileId) {
    m_repository->treeWriter().shareIntoFolder(nodeId, folderId, session, profileId);
}

void VaultProfilesRepository::revokeNodeFromProfile(const std::string& nodeId, const crypto::VaultSession& session,
                                                    const std::string& profileId) {
    m_repository->profileAccess().revokeNodeFromProfile(nodeId, session, profileId);
}

void VaultProfilesRepository::reparent(const crypto::VaultSession& session, const std::string& newParentId,
                                       const std::string& nodeId) {
    m_repository->treeWriter().reparent(session, newParentId, nodeId);
}

QCoro::Task<std::optional<CredentialConflict>> VaultProfilesRepository::passwordConflict(
    crypto::PasswordSecret candidate, const crypto::VaultSession& session) {
    // A copy in the coroutine frame: the repository survives the wait even if this object is
    // destroyed meanwhile.
    std::shared_ptr<VaultRepository> repository = m_repository;
    QCoro::Task<std::optional<CredentialConflict>> asking =
        repository->credentials().passwordConflict(std::move(candidate), session);
    std::optional<CredentialConflict> conflict = co_await std::move(asking);
    co_return conflict;
}

}  // namespace ostrel
