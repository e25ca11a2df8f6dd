#pragma once

#include <memory>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "crypto/vault/vault_session.h"
#endif

namespace ostrel {

class VaultRepository;

// What autofill reads of the running application: the open session and the repository
// that opens its nodes.
class AutofillSessionAccess {
public:
    virtual ~AutofillSessionAccess() = default;
    // The open session, or null.
    virtual std::shared_ptr<const crypto::VaultSession> session() = 0;
    virtual QCoro::Task<std::shared_ptr<VaultRepository>> repository() = 0;
};

}  // namespace ostrel
