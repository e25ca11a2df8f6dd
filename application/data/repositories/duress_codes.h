#pragma once

#include <cstddef>
#include <string>

#include <qcoro/qcorotask.h>

#include "application/data/database/vault_dao.h"
#include "application/data/profiles/profile.h"
#include "application/data/repositories/decoy_content.h"
#include "application/data/repositories/repository_context.h"
#include "application/data/repositories/vault_credentials.h"
#include "application/data/repositories/vault_registries.h"
#include "crypto/vault/unlock_method.h"
#include "crypto/vault/unlock_secret.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"

namespace ostrel {

class RepositoryClock;
class TreeReader;

// Codes for coercion: delete-all codes (the master's wipes the vault at unlock, a
// profile's holds the profile's nodes and deletes them), decoy codes that open generated
// content, the scoped deletion itself, and grant chaff that hides how many profiles and
// items exist. Deriving a code's key runs on a worker thread, as for every credential.
class DuressCodes {
public:
    using NodeKeys = VaultCredentials::NodeKeys;

    DuressCodes(const RepositoryContext& context, TreeReader& reads, VaultRegistries& registries,
                VaultCredentials& credentials)
        : m_crypto(context.crypto),
          m_dao(context.dao),
          m_clock(context.clock),
          m_reads(reads),
          m_registries(registries),
          m_credentials(credentials) {}
    DuressCodes(const DuressCodes&) = delete;
    DuressCodes& operator=(const DuressCodes&) = delete;

    // A delete-all code for the session's own profile: a master one wipes the vault at
    // unlock; a profile's one holds the profile's nodes and deletes them (scopedDelete).
    QCoro::Task<crypto::UnlockMethod> addDeleteAllCredential(std::string form, std::string label,
                                                             crypto::PasswordSecret secret,
                                                             const crypto::VaultSession& session);
    // Master sessions only: a delete-all code for the target profile.
    QCoro::Task<crypto::UnlockMethod> addDuressMethodTo(std::string form, crypto::MethodKind kind, std::string label,
                                                        crypto::PasswordSecret secret,
                                                        const crypto::VaultSession& session, Profile target);
    // A decoy code that opens the given generated content, which only it can see.
    QCoro::Task<crypto::UnlockMethod> addDecoyCredential(const crypto::VaultSession& session, DecoyContent content,
                                                         std::string form, std::string label,
                                                         crypto::PasswordSecret secret);
    // With the session of a profile's delete-all code: deletes what only that profile (and
    // the master) holds, the profile's grants elsewhere, its registry and credentials.
    void scopedDelete(const crypto::VaultSession& session);
    // Six fake identities with sealed fake folders and secrets that nothing can open, so
    // the stored rows do not tell how many profiles and items there are. Returns the
    // number of grants written.
    std::size_t addGrantChaff();

private:
    // The keys of what the profile holds, as the session reaches it.
    NodeKeys profileScope(const crypto::VaultSession& session, const std::string& profileId);
    // The registries a decoy's own world needs to look like the adder's: for a master's
    // decoy a profile list and a credential registry, for a profile's its credential
    // registry with the profile's name, icon and colour. Granted to the decoy alone.
    std::vector<VaultRegistries::BuiltRegistry> decoyRegistries(const crypto::VaultSession& session,
                                                                const crypto::BuiltIdentity& decoy,
                                                                std::int64_t now);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
    VaultRegistries& m_registries;
    VaultCredentials& m_credentials;
};

}  // namespace ostrel
