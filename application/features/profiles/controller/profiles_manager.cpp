#include "application/features/profiles/controller/profiles_manager.h"

#include "application/data/repositories/vault_state_error.h"
#include "application/features/profiles/controller/profiles_repository.h"

namespace ostrel {

namespace {
using What = ProfileRefresh::What;
}  // namespace

ProfilesManager::ProfilesManager(std::shared_ptr<ProfilesServices> services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

QCoro::Task<void> ProfilesManager::create(std::string name, std::string password, std::string iconId,
                                          std::string colorId) {
    std::shared_ptr<ProfilesServices> services = m_services;
    const std::shared_ptr<const crypto::VaultSession> session = services->session();
    if (!session) co_return;
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    QCoro::Task<Profile> creating = repository->createProfile(*session, std::move(name), std::move(iconId),
                                                              std::move(colorId), std::move(password));
    co_await std::move(creating);
    services->refresh({What::visibleProfiles, {}});
}

QCoro::Task<void> ProfilesManager::edit(std::string profileId, std::string name, std::string iconId,
                                        std::string colorId) {
    std::shared_ptr<ProfilesServices> services = m_services;
    const std::shared_ptr<const crypto::VaultSession> session = services->session();
    if (!session) co_return;
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    repository->editProfile(*session, profileId, name, iconId, colorId);
    services->refresh({What::visibleProfiles, {}});
    services->refresh({What::profileChips, {}});
}

QCoro::Task<void> ProfilesManager::remove(std::string profileId) {
    std::shared_ptr<ProfilesServices> services = m_services;
    const std::shared_ptr<const crypto::VaultSession> session = services->session();
    if (!session) co_return;
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    repository->removeProfile(profileId, *session);
    services->refresh({What::visibleProfiles, {}});
    QCoro::Task<void> reloading = services->reloadOwnTree();
    co_await std::move(reloading);
}

QCoro::Task<void> ProfilesManager::grantNode(std::string nodeId, std::string profileId) {
    QCoro::Task<void> changing = changeAccess(std::move(nodeId), std::move(profileId), true);
    co_await std::move(changing);
}

QCoro::Task<void> ProfilesManager::revokeNode(std::string nodeId, std::string profileId) {
    QCoro::Task<void> changing = changeAccess(std::move(nodeId), std::move(profileId), false);
    co_await std::move(changing);
}

QCoro::Task<void> ProfilesManager::changeAccess(std::string nodeId, std::string profileId, bool grant) {
    std::shared_ptr<ProfilesServices> services = m_services;
    const std::shared_ptr<const crypto::VaultSession> session = services->session();
    if (!session) co_return;
    // Handing out or taking back node keys is the master's alone, whichever screen asks.
    if (!session->payload().isMaster) throw VaultStateError(kMasterOnly);
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    if (grant) {
        repository->shareNodes({nodeId}, *session, profileId);
    } else {
        repository->revokeNodeFromProfile(nodeId, *session, profileId);
    }
    services->refresh({What::sharedItems, profileId});
    services->refresh({What::nodeAccess, nodeId});
    services->refresh({What::profileChips, {}});
    services->refresh({What::masterProfileView, profileId});
    // The item (and, for a folder, what lies below it) may carry new keys now.
    QCoro::Task<void> reloading = services->reloadOwnTree();
    co_await std::move(reloading);
}

}  // namespace ostrel
