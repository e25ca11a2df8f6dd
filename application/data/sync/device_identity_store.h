#pragma once

#include "link/device_identity.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include <memory>
#include <string>

namespace ostrel {

// Keeps this device's identity (signing and exchange keys, display name).
class DeviceIdentityStore {
public:
    // The settings rows it keeps.
    static constexpr const char* kDisplayNameSetting = "device.display_name";
    static constexpr const char* kIdentitySetting = "device.identity.v1";

    virtual ~DeviceIdentityStore() = default;

    // This device's identity, the same one on every call until `destroy`.
    virtual QCoro::Task<std::shared_ptr<link::DeviceIdentity>> obtain() = 0;
    // Stores the new display name (trimmed by the caller) and gives it to the identity
    // held, if any; database errors propagate.
    virtual QCoro::Task<> rename(std::string displayName) = 0;
    // Drops the identity held and clears the stored one.
    virtual QCoro::Task<> destroy() = 0;
};

}  // namespace ostrel
