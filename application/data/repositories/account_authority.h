#pragma once

#include <optional>

#include "application/data/repositories/repository_context.h"
#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/signature_key_pair.h"
#include "crypto/vault/vault_session.h"

namespace ostrel {

class RepositoryClock;
class VaultDao;

// The account's authority: the signing keys that speak for the whole account (admitting
// and removing devices), reached through the session's grants on the authority pseudo-
// nodes, or, for a vault made before the authority existed, derived from the master
// identity.
class AccountAuthority {
public:
    explicit AccountAuthority(const RepositoryContext& context) : m_dao(context.dao), m_clock(context.clock) {}
    AccountAuthority(const AccountAuthority&) = delete;
    AccountAuthority& operator=(const AccountAuthority&) = delete;

    // The account's Ed25519 signing key, owned by the caller; none when the header has no
    // authority key or the session cannot reach it.
    std::optional<crypto::AsymmetricKeyPair> accountAuthority(const crypto::VaultSession& session);
    std::optional<crypto::SignatureKeyPair> accountAuthorityPq(const crypto::VaultSession& session);
    // Gives a vault made before the authority existed its derived authority public key.
    // True only when it has just done so.
    bool ensureAuthority(const crypto::VaultSession& session);

private:
    crypto::AsymmetricKeyPair deriveAuthority(const crypto::VaultSession& session);

    VaultDao& m_dao;
    RepositoryClock& m_clock;
};

}  // namespace ostrel
