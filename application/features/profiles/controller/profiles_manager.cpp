/*
 * Runs each profile change as a chain of coroutines: openFor() fetches the session and the
 * repository, whenOpen() passes them to a lambda holding the actual repository call, and that
 * lambda then asks the services to refresh the affected lists. Callers await the whole chain, so
 * an exception from any stage surfaces at their co_await. Grants and revokes share changeAccess(),
 * the one path here that demands a master session. What an operation needs after a wait is held in
 * coroutine frames, not read from the manager's members.
 */
#include "application/features/profiles/controller/profiles_manager.h"

#include "application/data/repositories/vault_state_error.h"
#include "application/features/profiles/controller/profiles_repository.h"

namespace ostrel {

namespace {

using What = ProfileRefresh::What;

// The open session and the repository an operation works on; none without a session.
struct Open {
    // Shared ownership keeps both objects alive until the operation ends, even if the services let
    // go of them during a wait.
    std::shared_ptr<const crypto::VaultSession> session;
    std::shared_ptr<ProfilesRepository> repository;
};

// The session is checked first: without one the result is empty and no repository is requested,
// even for a master-only operation. A session that fails the master check throws before the
// repository is requested.
QCoro::Task<std::optional<Open>> openFor(std::shared_ptr<ProfilesServices> services, bool masterOnly) {
    std::shared_ptr<const crypto::VaultSession> session = services->session();
    if (!session) co_return std::nullopt;
    // Handing out or taking back node keys is the master's alone, whichever screen asks.
    if (masterOnly && !session->payload().isMaster) throw VaultStateError(ProfilesManager::kMasterOnly);
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    co_return Open{std::move(session), std::move(repository)};
}

// Runs `work` (a coroutine over the services, the session and the repository) once both
// are open; nothing happens without a session. The work is kept here until it ends.
template <class Work>
QCoro::Task<void> whenOpen(std::shared_ptr<ProfilesServices> services, bool masterOnly, Work work) {
    QCoro::Task<std::optional<Open>> opening = openFor(services, masterOnly);
    const std::optional<Open> open = co_await std::move(opening);
    if (!open) co_return;
    // The references handed to `work` stay valid because `services` and `open` live in this frame
    // until the await below finishes. A lambda coroutine reads its captures from the closure
    // object, so destroying `work` earlier would leave it with dangling captures.
    QCoro::Task<void> working = work(*services, *open->session, *open->repository);
    co_await std::move(working);
}

}  // namespace

ProfilesManager::ProfilesManager(std::shared_ptr<ProfilesServices> services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

QCoro::Task<void> ProfilesManager::create(std::string name, crypto::PasswordSecret password, std::string iconId,
                                          std::string colorId) {
    // `mutable` lets the body move the captured strings and the secret on into the repository, so
    // this lambda is good for one run.
    auto work = [name = std::move(name), password = std::move(password), iconId = std::move(iconId),
                 colorId = std::move(colorId)](ProfilesServices& services, const crypto::VaultSession& session,
                                               ProfilesRepository& repository) mutable -> QCoro::Task<void> {
        QCoro::Task<Profile> creating = repository.createProfile(session, std::move(name), std::move(iconId),
                                                                  std::move(colorId), std::move(password));
        co_await std::move(creating);
        services.refresh({What::visibleProfiles, {}});
    };
    QCoro::Task<void> running = whenOpen(m_services, false, std::move(work));
    co_await std::move(running);
}

QCoro::Task<void> ProfilesManager::edit(std::string profileId, std::string name, std::string iconId,
                                        std::string colorId) {
    auto work = [profileId = std::move(profileId), name = std::move(name), iconId = std::move(iconId),
                 colorId = std::move(colorId)](ProfilesServices& services, const crypto::VaultSession& session,
                                               ProfilesRepository& repository) -> QCoro::Task<void> {
        repository.editProfile(session, profileId, name, iconId, colorId);
        services.refresh({What::visibleProfiles, {}});
        services.refresh({What::profileChips, {}});
        // Nothing is awaited in this body, so this co_return is what makes the lambda a coroutine
        // that yields a task.
        co_return;
    };
    QCoro::Task<void> running = whenOpen(m_services, false, std::move(work));
    co_await std::move(running);
}

QCoro::Task<void> ProfilesManager::remove(std::string profileId) {
    auto work = [profileId = std::move(profileId)](ProfilesServices& services, const crypto::VaultSession& session,
                                                   ProfilesRepository& repository) -> QCoro::Task<void> {
        repository.removeProfile(profileId, session);
        services.refresh({What::visibleProfiles, {}});
        // The refresh above has already been requested, so the profile list does not wait for the
        // tree.
        QCoro::Task<void> reloading = services.reloadOwnTree();
        co_await std::move(reloading);
    };
    QCoro::Task<void> running = whenOpen(m_services, false, std::move(work));
    co_await std::move(running);
}

QCoro::Task<void> ProfilesManager::grantNode(std::string nodeId, std::string profileId) {
    QCoro::Task<void> changing = changeAccess(std::move(nodeId), std::move(profileId), true);
    co_await std::move(changing);
}

QCoro::Task<void> ProfilesManager::revokeNode(std::string nodeId, std::string profileId) {
    QCoro::Task<void> changing = changeAccess(std::move(nodeId), std::move(profileId), false);
    co_await std::move(changing);
}

// For example, grantNode("n1", "p2") arrives with grant true: shareNodes() gets the one-element
// list {"n1"}, then sharedItems and masterProfileView are refreshed under "p2", nodeAccess under
// "n1" and profileChips with an empty key. A revoke differs only in the repository call.
QCoro::Task<void> ProfilesManager::changeAccess(std::string nodeId, std::string profileId, bool grant) {
    auto work = [nodeId = std::move(nodeId), profileId = std::move(profileId), grant](
                    ProfilesServices& services, const crypto::VaultSession& session,
                    ProfilesRepository& repository) -> QCoro::Task<void> {
        if (grant) {
            repository.shareNodes({nodeId}, session, profileId);
        } else {
            repository.revokeNodeFromProfile(nodeId, session, profileId);
        }
        services.refresh({What::sharedItems, profileId});
        services.refresh({What::nodeAccess, nodeId});
        services.refresh({What::profileChips, {}});
        services.refresh({What::masterProfileView, profileId});
        // The item (and, for a folder, what lies below it) may carry new keys now.
        QCoro::Task<void> reloading = services.reloadOwnTree();
        co_await std::move(reloading);
    };
    QCoro::Task<void> running = whenOpen(m_services, true, std::move(work));
    co_await std::move(running);
}

}  // namespace ostrel
