#pragma once

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/guess_lockout.h"
#include "application/features/unlock/controller/lockout_store.h"

namespace ostrel {

// The lock-out as two rows of the settings table, the same rows the code checks outside
// this screen count in (GuessLockout). Wiping the vault (start over, removal) deletes
// them with everything else.
class SettingsLockoutStore final : public LockoutStore {
public:
    static constexpr const char* kFailuresKey = GuessLockout::kFailuresSetting;
    static constexpr const char* kLockedUntilKey = GuessLockout::kLockedUntilSetting;

    explicit SettingsLockoutStore(VaultDao dao) : m_dao(std::move(dao)) {}

    LockoutRecord load() override;
    void save(const LockoutRecord& record) override;

private:
    VaultDao m_dao;
};

}  // namespace ostrel
