#pragma once

#include "application/data/database/vault_dao.h"
#include "application/services/membership_service.h"
#include "link/device_identity.h"

#include <memory>

namespace ostrel {

class VaultRepository;

// Stands in for the account-membership service until vault sync exists. With no
// membership record there is no removal password; construction has no other effect.
class StandInMembershipService final : public MembershipService {
public:
    StandInMembershipService(crypto::CryptoBackend& backend, VaultDao dao, VaultRepository& repository,
                             std::shared_ptr<const link::DeviceIdentity> identity)
        : m_backend(backend),
          m_dao(std::move(dao)),
          m_repository(repository),
          m_identity(std::move(identity)) {}

    bool hasRemovalPassword() const override { return false; }

private:
    crypto::CryptoBackend& m_backend;
    VaultDao m_dao;
    VaultRepository& m_repository;
    std::shared_ptr<const link::DeviceIdentity> m_identity;
};

}  // namespace ostrel
