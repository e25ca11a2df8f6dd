#pragma once

#include <QObject>

#include <memory>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/profiles/controller/profiles_services.h"
#include "crypto/vault/unlock_secret.h"

namespace ostrel {

// The one place through which screens create, edit and remove profiles and decide which
// profile may open which item. Each operation reads the session and the repository
// anew; without an open session it does nothing at all. After the repository call it
// has the lists whose answers changed read again. A failure reaches the caller
// unchanged and nothing is refreshed.
class ProfilesManager : public QObject {
    Q_OBJECT

public:
    // What a session that is not the master's is told when it tries to change access.
    static constexpr const char* kMasterOnly = "only the master profile can change who opens an item";

    explicit ProfilesManager(std::shared_ptr<ProfilesServices> services, QObject* parent = nullptr);

    QCoro::Task<void> create(std::string name, crypto::PasswordSecret password, std::string iconId, std::string colorId);
    QCoro::Task<void> edit(std::string profileId, std::string name, std::string iconId, std::string colorId);
    // Removing a profile re-keys everything it held, so the own tree is loaded again.
    QCoro::Task<void> remove(std::string profileId);
    // Grants the item with the folders on its path; master sessions only.
    QCoro::Task<void> grantNode(std::string nodeId, std::string profileId);
    // The profile loses the item, which is re-keyed; master sessions only.
    QCoro::Task<void> revokeNode(std::string nodeId, std::string profileId);

    ProfilesServices& services() { return *m_services; }

private:
    QCoro::Task<void> changeAccess(std::string nodeId, std::string profileId, bool grant);

    std::shared_ptr<ProfilesServices> m_services;
};

}  // namespace ostrel
