/*
 * Finds the account's signing keys for an unlocked session. The vault header supplies the public
 * halves and decides whether an authority exists at all; the secret halves come from the session's
 * grants or, for the Ed25519 key alone, from derivation out of the master identity.
 * ensureAuthority uses the same derivation to write a missing public key into the header, so that
 * accountAuthority can later match against it.
 */
#include "application/data/repositories/account_authority.h"

#include <algorithm>
#include <string_view>

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/vault_state_error.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/crypto_backend.h"

namespace ostrel {

using crypto::ScopeExit;
using crypto::VaultSession;

namespace {

// HKDF info of the authority derived from the master identity for vaults made before
// the authority existed. Fixed forever: every device of the account derives the same key.
constexpr std::string_view kAuthorityDerivationInfo = "ostrel/account-authority";
constexpr const char* kAuthorityId = account_node_ids::kAuthority;
constexpr const char* kAuthorityPqId = account_node_ids::kAuthorityPq;

bool bytesEqual(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

}  // namespace

std::optional<crypto::AsymmetricKeyPair> AccountAuthority::accountAuthority(const VaultSession& session) {
    const auto vaultHeader = m_dao.readHeader();
    if (!vaultHeader || !vaultHeader->authorityPublicKey) return std::nullopt;
    for (const auto& grant : m_dao.readGrantsFor(session.identityId())) {
        if (grant.nodeId != kAuthorityId) continue;
        // A grant on the authority that opens to nothing is an error here; the search does not
        // fall through to derivation.
        std::optional<crypto::SecureBytes> seed = session.openGrant(grant);
        if (!seed) throw VaultStateError("the authority grant carries no key");
        return crypto::AsymmetricKeyPair{std::move(*seed), *vaultHeader->authorityPublicKey};
    }
    // Reached only when the session has no grant on the authority.
    if (session.payload().isMaster) {
        crypto::AsymmetricKeyPair derived = deriveAuthority(session);
        // The header may hold an authority that was not derived from this identity, so the derived
        // pair is returned only if its public key matches; otherwise it is destroyed and the
        // caller gets none.
        if (bytesEqual(derived.publicKey, *vaultHeader->authorityPublicKey)) return derived;
        derived.destroy();
    }
    return std::nullopt;
}

// The seed depends only on the fixed info text, the identity's secret key and the vault id, so
// repeated calls give the same pair. Changing any of these inputs would yield a key that no longer
// matches the header.
crypto::AsymmetricKeyPair AccountAuthority::deriveAuthority(const VaultSession& session) {
    const auto vaultHeader = m_dao.readHeader();
    if (!vaultHeader) throw VaultStateError("No vault exists");
    crypto::CryptoBackend& backend = session.backend();
    crypto::SecureBytes seed = backend.hkdf(toBytes(kAuthorityDerivationInfo), session.payload().secretKey.bytes(),
                                            toBytes(vaultHeader->vaultId));
    // Wipes the seed on every way out, also when making the key pair throws.
    ScopeExit destroySeed([&] { seed.destroy(); });
    return backend.ed25519FromSeed(seed.bytes());
}

// Differs from accountAuthority in two ways: a grant that opens to nothing is passed over, and
// there is no derivation to fall back on, so without a usable grant the result is none.
std::optional<crypto::SignatureKeyPair> AccountAuthority::accountAuthorityPq(const VaultSession& session) {
    const auto vaultHeader = m_dao.readHeader();
    if (!vaultHeader || !vaultHeader->authorityPqPublicKey) return std::nullopt;
    for (const auto& grant : m_dao.readGrantsFor(session.identityId())) {
        if (grant.nodeId != kAuthorityPqId) continue;
        std::optional<crypto::SecureBytes> secret = session.openGrant(grant);
        if (secret) return crypto::SignatureKeyPair{*vaultHeader->authorityPqPublicKey, std::move(*secret)};
    }
    return std::nullopt;
}

bool AccountAuthority::ensureAuthority(const VaultSession& session) {
    if (!session.payload().isMaster) return false;
    const auto vaultHeader = m_dao.readHeader();
    // An authority key already in the header is never replaced, which also makes a second call
    // return false.
    if (!vaultHeader || vaultHeader->authorityPublicKey) return false;
    crypto::AsymmetricKeyPair derived = deriveAuthority(session);
    {
        // Only the public key goes into the header; the secret half is destroyed at the end of
        // this block, even if the commit throws.
        ScopeExit destroyDerived([&] { derived.destroy(); });
        m_clock.commit([&] { m_dao.writeHeader(vaultHeader->withAuthority(derived.publicKey)); });
    }
    // Comes after the commit, so a failed write signals no change.
    m_clock.signalChange();
    return true;
}

}  // namespace ostrel
