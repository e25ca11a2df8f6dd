// The vault tree's services over a benchmark's own repository and open session: no sync,
// a fixed device name and clock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/vault_tree_services.h"

namespace ostrel::bench {

class TreeBenchServices : public VaultTreeServices {
public:
    TreeBenchServices(VaultRepository& repository, std::shared_ptr<crypto::VaultSession> session)
        : m_repository(repository), m_session(std::move(session)) {}
    std::shared_ptr<const crypto::VaultSession> session() override { return m_session; }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override {
        co_return std::shared_ptr<VaultRepository>(std::shared_ptr<void>(), &m_repository);
    }
    std::optional<std::string> deviceName() override { return "Bench"; }
    QCoro::Task<void> syncNow() override { co_return; }
    std::int64_t nowMs() override { return 1'700'000'000'000; }

private:
    VaultRepository& m_repository;
    std::shared_ptr<crypto::VaultSession> m_session;
};

}  // namespace ostrel::bench
