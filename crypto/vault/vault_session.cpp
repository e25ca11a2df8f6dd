/*
 * Holds the keys of an open credential and uses them to open grants. The constructor takes over
 * the secrets and derives the grant cache key from the key pair; openGrant and openGrantMeta both
 * pass through requireOpenable before unsealing. After destroy, both refuse to work, since the
 * KEK's state marks the whole session as destroyed.
 */
#include "crypto/vault/vault_session.h"

#include "crypto/model/aad.h"
#include "crypto/model/domain_labels.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/sealed_box.h"

namespace ostrel::crypto {

VaultSession::VaultSession(std::string identityId, std::string methodId, IdentityPayload payload,
                           CryptoBackend& backend, SecureBytes kek, AsymmetricKeyPair keyPair)
    : m_identityId(std::move(identityId)),
      m_methodId(std::move(methodId)),
      m_payload(std::move(payload)),
      m_backend(&backend),
      m_kek(std::move(kek)),
      m_keyPair(std::move(keyPair)) {
    // Reads the members, because the constructor parameters have already been moved from. Without
    // a private half there is nothing to derive from, and the cache key stays empty.
    if (!m_keyPair.privateKey.destroyed() && m_keyPair.privateKey.size() > 0) {
        static const Bytes kInfo =
            toBytes(std::string(labels::kDomain) + "/" + std::string(labels::kGrantCache));
        m_grantCacheKey = m_backend->hkdf(kInfo, m_keyPair.privateKey.bytes(), m_keyPair.publicKey);
    }
}

void VaultSession::requireOpenable(const GrantRecord& grant) const {
    // Checked first, so a destroyed session reports KeyDestroyedError even for a grant whose
    // version is also unsupported.
    if (isDestroyed()) throw KeyDestroyedError();
    if (grant.version >= GrantRecord::kVersionHybrid) throw DecryptionFailure();
}

std::optional<SecureBytes> VaultSession::openGrant(const GrantRecord& grant) const {
    requireOpenable(grant);
    if (!grant.sealedKey) return std::nullopt;
    return SecureBytes::take(
        SealedBox::open(Aad::grant(grant.credentialId, grant.nodeId), *m_backend, m_keyPair, *grant.sealedKey));
}

GrantMeta VaultSession::openGrantMeta(const GrantRecord& grant) const {
    requireOpenable(grant);
    return GrantMeta::decode(
        SealedBox::open(Aad::grantMeta(grant.credentialId, grant.nodeId), *m_backend, m_keyPair, grant.sealedMeta));
}

SecureBytes VaultSession::exportKek() const { return m_kek.clone(); }

void VaultSession::destroy() noexcept {
    m_kek.destroy();
    m_keyPair.destroy();
    m_grantCacheKey.destroy();
    m_payload.destroy();
}

std::string VaultSession::toString() const {
    return "VaultSession(" + m_payload.label + ", " + std::string(nameOf(m_payload.role)) +
           (isDestroyed() ? ", destroyed)" : ")");
}

}  // namespace ostrel::crypto
