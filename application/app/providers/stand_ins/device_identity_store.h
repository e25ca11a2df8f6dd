#pragma once

#include "application/data/database/vault_dao.h"
#include "application/services/device_identity_store.h"

namespace ostrel {

// Stands in for the store of this device's identity until vault sync exists. It makes
// the identity on first use from fresh key pairs and the display name stored under
// "device.display_name" ("This device" when none is stored), and keeps it for the life
// of the store; the key pairs are not stored yet.
class StandInDeviceIdentityStore final : public DeviceIdentityStore {
public:
    static constexpr const char* kDefaultName = "This device";

    StandInDeviceIdentityStore(VaultDao dao, crypto::CryptoBackend& backend)
        : m_dao(std::move(dao)), m_backend(backend) {}

    QCoro::Task<std::shared_ptr<link::DeviceIdentity>> obtain() override;
    QCoro::Task<> rename(std::string displayName) override;
    QCoro::Task<> destroy() override;

private:
    VaultDao m_dao;
    crypto::CryptoBackend& m_backend;
    std::shared_ptr<link::DeviceIdentity> m_identity;
};

}  // namespace ostrel
