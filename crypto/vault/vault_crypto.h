#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_meta.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity.h"
#include "crypto/vault/identity_payload.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/unlock_method.h"
#include "crypto/vault/unlock_outcome.h"
#include "crypto/vault/unlock_secret.h"
#include "crypto/vault/vault_header.h"
#include "crypto/vault/vault_session.h"

namespace ostrel::crypto {

class CryptoBackend;
class HardwareSecretSource;

// A new identity with its first unlock method and the session that opens it.
struct BuiltIdentity {
    Identity identity;
    UnlockMethod method;
    VaultSession session;
};

// Everything a new vault is made of; the caller writes it in one transaction.
struct CreatedVault {
    VaultHeader header;
    Identity identity;
    UnlockMethod method;
    NodeRecord rootNode;
    GrantRecord rootGrant;
    GrantRecord authorityGrant;
    // Never made here.
    std::optional<GrantRecord> authorityPqGrant;
    VaultSession session;
};

// The first unlock method a secret opens. The payload's secret key belongs to the caller.
struct IdentifiedMethod {
    std::string identityId;
    std::string methodId;
    IdentityPayload payload;
};

// What a new identity looks like.
struct IdentityRequest {
    std::string icon;
    bool isMaster = false;
    std::string label;
    MethodKind kind = MethodKind::password;
    // Creation time, milliseconds since the Unix epoch.
    std::int64_t now = 0;
    IdentityRole role = IdentityRole::unlock;
};

// The vault's key hierarchy: secret → KEK (Argon2id XOR the device secret, or a raw KEK
// released by biometrics) → identity (unlock methods wrap identity payloads) → node key
// (grants seal node keys to identities) → node (sealed under its own key with a nonce
// derived from its content). Stateless apart from its two services; synchronous, so the
// caller moves Argon2id work off the UI thread itself. Every intermediate key is destroyed
// on every path, errors included.
class VaultCrypto {
public:
    static constexpr std::string_view kRootName = "All secrets";
    static constexpr std::string_view kMasterLabel = "Master password";
    static constexpr std::string_view kAuthorityNodeId = "account.authority.v1";
    static constexpr std::string_view kAuthorityPqNodeId = "account.authority.pq.v1";
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kSaltBytes = 16;

    // Milliseconds since the Unix epoch. The caller hands in its wall clock (the program's
    // one, or a test's), so the stamps of a new vault follow the time everything else reads.
    using Clock = std::function<std::int64_t()>;

    VaultCrypto(CryptoBackend& backend, HardwareSecretSource& hardwareSecret, Clock clock);

    // A new vault with its master credential (label "Master password"), root folder
    // "All secrets" and the account authority's grant. Makes sure a device secret exists.
    CreatedVault createVault(std::string_view masterPassword);

    // Derives the KEK once and tries every method in list order, always all of them; the
    // first that opens decides. A wrong secret is UnlockFailure, never an exception.
    UnlockOutcome unlock(const VaultHeader& header, std::span<const Identity> identities,
                         std::span<const UnlockMethod> methods, const UnlockSecret& secret);
    // The first method (in list order) the secret opens, or nothing.
    std::optional<IdentifiedMethod> identify(const VaultHeader& header, std::span<const UnlockMethod> methods,
                                             const PasswordSecret& secret);
    // A new identity (fresh X25519 key pair) and its unlock method under the secret.
    BuiltIdentity createIdentity(const VaultHeader& header, const IdentityRequest& request,
                                 const PasswordSecret& secret);
    // A further unlock method for an existing identity's payload, under the secret.
    UnlockMethod addMethod(const VaultHeader& header, std::string_view identityId, MethodKind kind,
                           std::int64_t now, const IdentityPayload& payload, const PasswordSecret& secret);

    // The primitives this instance works with (the process's one backend).
    CryptoBackend& backend() const { return m_backend; }

    // A fresh random 32-byte node key, owned by the caller.
    SecureBytes newNodeKey();
    // Deterministic: the same key, id and payload always give the same bytes.
    NodeRecord sealNode(std::string_view nodeId, const SecureBytes& nodeKey, const NodePayload& payload);
    NodePayload openNode(const SecureBytes& nodeKey, const NodeRecord& record);
    // Whether the key opens the row to a well-formed payload (openNode without the throw).
    bool opensNode(const SecureBytes& nodeKey, const NodeRecord& record);

    // A grant of the node to the identity: content when a node key is given, structural
    // otherwise.
    GrantRecord grantNode(const Identity& identity, const GrantMeta& meta, std::string_view nodeId,
                          const SecureBytes* nodeKey = nullptr, std::int64_t updatedAt = 0);
    // The grant's node key opened with the given X25519 key pair; nothing when the grant is
    // structural or anything at all goes wrong.
    std::optional<SecureBytes> openGrantWithKeyPair(const AsymmetricKeyPair& keyPair, const GrantRecord& grant);

private:
    SecureBytes deriveKek(const VaultHeader& header, const UnlockSecret& secret);
    // By reference: the typed text is never copied on its way into Argon2id.
    SecureBytes deriveKek(const VaultHeader& header, const PasswordSecret& password);
    Bytes wrapPayload(const IdentityPayload& payload, const SecureBytes& kek, std::string_view methodId);
    std::optional<IdentityPayload> tryOpenMethod(const UnlockMethod& method, const SecureBytes& kek);
    BuiltIdentity buildIdentity(const VaultHeader& header, const IdentityRequest& request,
                                const PasswordSecret& secret);

    CryptoBackend& m_backend;
    HardwareSecretSource& m_hardwareSecret;
    Clock m_clock;
};

}  // namespace ostrel::crypto
