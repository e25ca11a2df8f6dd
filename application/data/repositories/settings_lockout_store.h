#pragma once

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/lockout_store.h"

namespace ostrel {

// The lock-out as two rows of the settings table, the rows every code check counts in
// (GuessLockout). Wiping the vault (start over, removal) deletes them with everything else.
class SettingsLockoutStore final : public LockoutStore {
public:
    static constexpr const char* kFailuresKey = "unlock.failures";
    static constexpr const char* kLockedUntilKey = "unlock.locked_until";

    explicit SettingsLockoutStore(VaultDao dao) : m_dao(std::move(dao)) {}

    LockoutRecord load() override;
    // Both rows in one transaction.
    void save(const LockoutRecord& record) override;

private:
    VaultDao m_dao;
};

}  // namespace ostrel
