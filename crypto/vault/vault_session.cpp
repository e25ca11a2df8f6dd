#include "crypto/vault/vault_session.h"

#include "crypto/model/aad.h"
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
      m_keyPair(std::move(keyPair)) {}

void VaultSession::requireOpenable(const GrantRecord& grant) const {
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
    m_payload.destroy();
}

std::string VaultSession::toString() const {
    return "VaultSession(" + m_payload.label + ", " + std::string(nameOf(m_payload.role)) +
           (isDestroyed() ? ", destroyed)" : ")");
}

}  // namespace ostrel::crypto
