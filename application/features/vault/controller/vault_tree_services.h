#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "crypto/vault/vault_session.h"
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class VaultRepository;

// What the vault tree needs of the rest of the program. The composition root gives it
// the open-session holder, the repository handle, the device name and the sync engine;
// tests give it a real repository over a temporary database.
class VaultTreeServices {
public:
    virtual ~VaultTreeServices() = default;

    // The open session, or null while the vault is locked.
    virtual std::shared_ptr<const crypto::VaultSession> session() = 0;
    // The vault repository, once it is built.
    virtual QCoro::Task<std::shared_ptr<VaultRepository>> repository() = 0;
    // This device's own name; none while it has none.
    virtual std::optional<std::string> deviceName() = 0;
    // Asks the sync engine to sync with the paired devices at once; may fail.
    virtual QCoro::Task<void> syncNow() = 0;
    // Wall-clock milliseconds, for the times written into an item's history.
    virtual std::int64_t nowMs() = 0;
};

}  // namespace ostrel
