#pragma once

#include "application/data/database/vault_dao.h"
#include "link/device_identity.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace ostrel {

// Stands in for the store of this device's identity until vault sync exists. It makes
// the identity on first use from fresh key pairs and the display name stored under
// "device.display_name" ("This device" when none is stored), and keeps it for the life
// of the store; the key pairs are not stored yet.
class DeviceIdentityStore {
public:
    static constexpr const char* kDisplayNameSetting = "device.display_name";
    static constexpr const char* kIdentitySetting = "device.identity.v1";
    static constexpr const char* kDefaultName = "This device";

    DeviceIdentityStore(VaultDao dao, crypto::CryptoBackend& backend)
        : m_dao(std::move(dao)), m_backend(backend) {}

    // This device's identity, the same one on every call until `destroy`.
    QCoro::Task<std::shared_ptr<link::DeviceIdentity>> obtain();
    // Stores the new display name and gives it to the identity held, if any.
    QCoro::Task<> rename(std::string displayName);
    // Drops the identity held and clears the stored one.
    QCoro::Task<> destroy();

private:
    VaultDao m_dao;
    crypto::CryptoBackend& m_backend;
    std::shared_ptr<link::DeviceIdentity> m_identity;
};

}  // namespace ostrel
