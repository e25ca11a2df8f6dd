#pragma once

#include "application/data/database/vault_dao.h"
#include "sync/device_identity.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace ostrel {

class VaultRepository;

// Stands in for the account-membership service until vault sync exists. It keeps no
// membership record, so there is no removal password, and it refuses to pretend one was
// set: a guard that is not stored protects nothing.
class MembershipService {
public:
    MembershipService(crypto::CryptoBackend& backend, VaultDao dao, VaultRepository& repository,
                      std::shared_ptr<const sync::DeviceIdentity> identity)
        : m_backend(backend),
          m_dao(std::move(dao)),
          m_repository(repository),
          m_identity(std::move(identity)) {}

    static constexpr const char* kNoRemovalPassword =
        "removal passwords arrive with linked devices";

    // Nothing to create yet.
    QCoro::Task<> ensure() { co_return; }
    bool hasRemovalPassword() const { return false; }
    // Always fails with kNoRemovalPassword.
    QCoro::Task<> setRemovalPassword(std::string password);
    const sync::DeviceIdentity& identity() const { return *m_identity; }

private:
    crypto::CryptoBackend& m_backend;
    VaultDao m_dao;
    VaultRepository& m_repository;
    std::shared_ptr<const sync::DeviceIdentity> m_identity;
};

}  // namespace ostrel
