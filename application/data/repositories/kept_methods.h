#pragma once

#include <string>
#include <vector>

#include "application/data/database/vault_dao.h"
#include "crypto/vault/unlock_method.h"

namespace ostrel {

// Unlock-method rows that a peer's diff replaced or removed, kept on this device until a
// current method of the same credential has opened the vault here once. A row that comes
// from another device cannot be checked before someone types its secret, so a broken or
// hostile one must never be what stands between the owner and the vault: the secret that
// opened this device before the merge keeps opening it, while a genuine change (the new
// secret typed here once) retires the old one.
//
// Stored in the settings row "sync.kept_methods" as a JSON list; local to this device and
// never synced. The first kept version of a method stays (the one that opened here).
class KeptMethods {
public:
    static constexpr const char* kSetting = "sync.kept_methods";
    // More is not kept: a device holds a handful of methods.
    static constexpr std::size_t kMaxKept = 64;

    explicit KeptMethods(VaultDao& dao) : m_dao(dao) {}

    // A malformed row reads as none.
    std::vector<crypto::UnlockMethod> read();
    void keep(const crypto::UnlockMethod& replaced);
    // After `methodId` of `identityId`, a current method, opened the vault: its own kept
    // version goes, and so do the kept methods of that credential that no longer exist.
    void release(const std::string& methodId, const std::string& identityId);

private:
    void write(const std::vector<crypto::UnlockMethod>& methods);

    VaultDao& m_dao;
};

}  // namespace ostrel
