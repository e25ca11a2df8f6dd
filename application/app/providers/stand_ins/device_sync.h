#pragma once

#include "application/data/database/vault_dao.h"
#include "application/services/device_sync.h"

namespace ostrel {

namespace crypto {
class HardwareSecretSource;
}

// Stands in for the device-sync engine (snapshots, diffs and their application) until
// vault sync exists. It keeps what it is built from; construction has no other effect.
class StandInDeviceSync final : public DeviceSync {
public:
    StandInDeviceSync(OstrelDatabase& database, VaultDao dao, crypto::HardwareSecretSource& hardwareSecret)
        : m_database(database), m_dao(std::move(dao)), m_hardwareSecret(hardwareSecret) {}

private:
    OstrelDatabase& m_database;
    VaultDao m_dao;
    crypto::HardwareSecretSource& m_hardwareSecret;
};

}  // namespace ostrel
