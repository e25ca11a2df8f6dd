#pragma once

#include <memory>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/data/profiles/profile.h"
#include "crypto/vault/vault_session.h"
#endif

namespace ostrel {

class ProfilesRepository;

// A list that shows profiles or access and has to be read again after a change.
struct ProfileRefresh {
    enum class What {
        // The profiles the open session can see.
        visibleProfiles,
        // The profiles that can open one node (key: the node id).
        nodeAccess,
        // The items one profile can open (key: the profile id).
        sharedItems,
        // The names of the profiles shown beside the rows of the own tree.
        profileChips,
        // The master's view of one profile, shown in its tab (key: the profile id).
        masterProfileView,
    };
    What what;
    std::string key;

    bool operator==(const ProfileRefresh&) const = default;
};

// What the profile operations need of the rest of the program: the open session, the
// repository, and a way to have the lists that show profiles read again. The
// composition root gives it the container's handles; tests give it a fake repository.
class ProfilesServices {
public:
    virtual ~ProfilesServices() = default;

    // The open session, or null while the vault is locked.
    virtual std::shared_ptr<const crypto::VaultSession> session() = 0;
    // The repository, once it is built; fails when it cannot be had.
    virtual QCoro::Task<std::shared_ptr<ProfilesRepository>> repository() = 0;
    virtual void refresh(const ProfileRefresh& list) = 0;
    // Reloads the program-wide tree of the open session: after a re-key the node keys it
    // caches open nothing any more.
    virtual QCoro::Task<void> reloadOwnTree() = 0;
    // The folder the master's own items sit in at the top ("" when there is none).
    virtual std::string ownHomeRootId() = 0;
    // The profiles the open session can see, as last read ("" names nobody).
    virtual std::vector<Profile> visibleProfilesNow() = 0;
};

}  // namespace ostrel
