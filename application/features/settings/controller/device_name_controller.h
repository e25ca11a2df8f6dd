#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/core/provider.h"

namespace ostrel {

class DeviceIdentityStore;

// This device's display name, the name it goes by on the user's other devices, in the
// connection history and in pairing; and renaming it.
class DeviceNameController : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::function<QCoro::Task<std::shared_ptr<DeviceIdentityStore>>()> store;
        // The identity the store handed out before is stale: whoever keeps it reads it again.
        std::function<void()> identityRenamed;
        // Refreshes this device's entry in the account's device directory (vault sync's).
        std::function<QCoro::Task<>()> reconcileDirectory;
        // Asks background sync to run now, so the other devices learn the name.
        std::function<QCoro::Task<>()> syncNow;
    };

    // Starts reading the name at once.
    explicit DeviceNameController(Services services, QObject* parent = nullptr);

    // Loading, then the name (or the read's error).
    AsyncValue<const std::string> state() const { return m_state; }

    // Stores the trimmed name and publishes it; a blank name changes nothing. A failure
    // to store propagates before anything is published; the directory update and the
    // sync that follow are tried once, and their failures are ignored.
    QCoro::Task<> rename(std::string name);

signals:
    void changed();

private:
    QCoro::Task<> build();

    Services m_services;
    AsyncValue<const std::string> m_state;
};

}  // namespace ostrel
