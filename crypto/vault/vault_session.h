#pragma once

#include <optional>
#include <string>

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_meta.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity_payload.h"

namespace ostrel::crypto {

class CryptoBackend;

// An open credential: what the rest of the program carries while the vault is open.
// Move-only; whoever holds it destroys it when the vault locks.
class VaultSession {
public:
    // Takes ownership of the payload, the KEK and the key pair.
    VaultSession(std::string identityId, std::string methodId, IdentityPayload payload, CryptoBackend& backend,
                 SecureBytes kek, AsymmetricKeyPair keyPair);
    VaultSession(VaultSession&&) noexcept = default;
    VaultSession& operator=(VaultSession&&) noexcept = default;
    VaultSession(const VaultSession&) = delete;
    VaultSession& operator=(const VaultSession&) = delete;
    ~VaultSession() { destroy(); }

    const std::string& identityId() const { return m_identityId; }
    const std::string& methodId() const { return m_methodId; }
    // The identity's payload; its secret key is destroyed together with the session.
    const IdentityPayload& payload() const { return m_payload; }
    // Private half: a copy of the payload's secret key; public half: the identity's key.
    const AsymmetricKeyPair& keyPair() const { return m_keyPair; }
    CryptoBackend& backend() const { return *m_backend; }
    // The session's own KEK (exportKek hands out copies).
    const SecureBytes& kek() const { return m_kek; }

    bool isDestroyed() const noexcept { return m_kek.destroyed(); }

    // The grant's node key as a new buffer owned by the caller; nothing when the grant is
    // structural. KeyDestroyedError once destroyed; DecryptionFailure for a grant of a
    // sealing scheme this program cannot open (version 2 or more) or a box that fails.
    std::optional<SecureBytes> openGrant(const GrantRecord& grant) const;
    // The grant's metadata; the same errors as openGrant.
    GrantMeta openGrantMeta(const GrantRecord& grant) const;
    // The key of this device's cache of opened grants: derived from the identity's private
    // key, so whoever holds it could open the grants themselves. Empty when the key pair
    // has no private half; destroyed with the session.
    const SecureBytes& grantCacheKey() const { return m_grantCacheKey; }
    // A new copy of the KEK (for biometric release); KeyDestroyedError once destroyed.
    SecureBytes exportKek() const;
    // Destroys the KEK, the private key, the grant cache key and the payload's secret key;
    // harmless when repeated.
    void destroy() noexcept;

    // "VaultSession(<label>, <role name>)", with ", destroyed" before the parenthesis once
    // destroyed; never any key material.
    std::string toString() const;

private:
    void requireOpenable(const GrantRecord& grant) const;

    std::string m_identityId;
    std::string m_methodId;
    IdentityPayload m_payload;
    CryptoBackend* m_backend;
    SecureBytes m_kek;
    AsymmetricKeyPair m_keyPair;
    SecureBytes m_grantCacheKey;
};

}  // namespace ostrel::crypto
