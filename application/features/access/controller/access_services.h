#pragma once

#include <QObject>

#include <memory>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/core/provider.h"
#include "application/data/repositories/decoy_content.h"
#include "application/data/repositories/profile_credentials.h"

namespace ostrel {

class VaultRepository;

namespace crypto {
class VaultSession;
}

// What the access screen reaches: the open session, the list of unlock methods per
// profile (read again after every add and remove), the repository, generated decoy
// content and the vault tree. `changed` tells when the session or the list changed.
class AccessServices : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual std::shared_ptr<const crypto::VaultSession> session() = 0;
    virtual AsyncValue<std::vector<ProfileCredentials>> methods() = 0;
    // Reads the list again.
    virtual void invalidateMethods() = 0;
    virtual QCoro::Task<std::shared_ptr<VaultRepository>> repository() = 0;
    // A new decoy vault's content, freshly generated.
    virtual DecoyContent decoyContent() = 0;
    // Reloads the plain vault tree after a method was removed.
    virtual QCoro::Task<> reloadTree() = 0;

signals:
    void changed();
};

}  // namespace ostrel
