#include "crypto/vault/vault_crypto.h"

#include <algorithm>
#include <array>

#include "crypto/common/json_reader.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/model/aad.h"
#include "crypto/model/blob_padding.h"
#include "crypto/model/ids.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/sealed_box.h"
#include "crypto/vault/json_fields.h"
#include "crypto/common/scope_exit.h"
#include "crypto/common/wipe.h"

namespace ostrel::crypto {

namespace {

constexpr std::size_t kNodeNonceBytes = 24;

// An identity row whose public key is not the one its opened secret key makes.
constexpr const char* kMismatchedPublicKey = "the identity's public key does not match its secret key";

ByteView textBytes(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Whether the identity row's public key is the one the opened secret key makes (X25519 of
// the base point). The row is not sealed: a damaged or swapped one, paired with the secret
// key, would give a session whose every grant fails to open, as if the vault were empty.
bool publicKeyMatches(CryptoBackend& backend, const SecureBytes& secretKey, ByteView publicKey) {
    static constexpr std::array<std::uint8_t, 32> kBasePoint = {9};
    SecureBytes derived;
    ScopeExit guard([&] { derived.destroy(); });
    try {
        derived = backend.x25519(secretKey, kBasePoint);
    } catch (const InvalidParametersError&) {
        return false;
    }
    return std::ranges::equal(derived.bytes(), publicKey);
}

}  // namespace

VaultCrypto::VaultCrypto(CryptoBackend& backend, HardwareSecretSource& hardwareSecret, Clock clock)
    : m_backend(backend), m_hardwareSecret(hardwareSecret), m_clock(std::move(clock)) {}

SecureBytes VaultCrypto::deriveKek(const VaultHeader& header, const UnlockSecret& secret) {
    if (const auto* raw = std::get_if<RawKeySecret>(&secret)) return raw->key.clone();
    return deriveKek(header, std::get<PasswordSecret>(secret));
}

SecureBytes VaultCrypto::deriveKek(const VaultHeader& header, const PasswordSecret& password) {
    header.kdf.validate();
    // Argon2id runs before the device secret is read, so a missing device secret costs the
    // same time as a wrong password.
    SecureBytes stretched = m_backend.argon2id(header.kdf, textBytes(password.text()), header.salt);
    SecureBytes device;
    ScopeExit guard([&] {
        stretched.destroy();
        device.destroy();
    });
    device = m_hardwareSecret.obtain();
    return SecureBytes::xorOf(stretched, device);
}

Bytes VaultCrypto::wrapPayload(const IdentityPayload& payload, const SecureBytes& kek, std::string_view methodId) {
    // The JSON holds the identity's private key: it is built and written out in memory that
    // zeroes itself, and the padded copy is wiped by hand.
    const SecureString text = payload.toSecureJson().dump();
    Bytes padded;
    ScopeExit guard([&] { wipe(padded); });
    padded = BlobPadding::pad(textBytes(text));
    return m_backend.aeadEncrypt(padded, kek, Aad::method(methodId));
}

std::optional<IdentityPayload> VaultCrypto::tryOpenMethod(const UnlockMethod& method, const SecureBytes& kek) {
    Bytes plain;
    try {
        plain = m_backend.aeadDecrypt(method.wrappedPayload, kek, Aad::method(method.id));
    } catch (const DecryptionFailure&) {
        return std::nullopt;
    }
    ScopeExit guard([&] { wipe(plain); });
    const SecureJson object = parseJson<SecureJson>(BlobPadding::unpad(plain));
    return IdentityPayload::fromJson(json::objectOrTypeError(object));
}

UnlockOutcome VaultCrypto::unlock(const VaultHeader& header, std::span<const Identity> identities,
                                  std::span<const UnlockMethod> methods, const UnlockSecret& secret) {
    SecureBytes kek = deriveKek(header, secret);
    std::optional<IdentityPayload> payload;
    const UnlockMethod* opened = nullptr;
    // Whatever is still held here when the scope ends is destroyed; what goes into the
    // session has been moved out by then.
    ScopeExit guard([&] {
        kek.destroy();
        if (payload) payload->destroy();
    });
    for (const UnlockMethod& method : methods) {
        // Every method costs one AEAD attempt, whatever the secret: no early exit.
        std::optional<IdentityPayload> candidate = tryOpenMethod(method, kek);
        if (!candidate) continue;
        if (opened == nullptr) {
            payload = std::move(candidate);
            opened = &method;
        } else {
            candidate->destroy();
        }
    }
    if (opened == nullptr) return UnlockFailure{};
    const Identity* identity = nullptr;
    for (const Identity& candidate : identities) {
        if (candidate.id == opened->identityId) {
            identity = &candidate;
            break;
        }
    }
    if (identity == nullptr) return UnlockFailure{};
    if (payload->role == IdentityRole::duress && payload->isMaster) return UnlockDuress{};
    if (!publicKeyMatches(m_backend, payload->secretKey, identity->publicKey)) {
        throw MalformedRecordError(kMismatchedPublicKey);
    }

    const IdentityRole role = payload->role;
    AsymmetricKeyPair keyPair{payload->secretKey.clone(), identity->publicKey};
    VaultSession session(opened->identityId, opened->id, std::move(*payload), m_backend, std::move(kek),
                         std::move(keyPair));
    switch (role) {
        case IdentityRole::decoy:
            return UnlockDecoy{std::move(session)};
        case IdentityRole::duress:
            return UnlockScopedDuress{std::move(session)};
        case IdentityRole::unlock:
            break;
    }
    return UnlockSuccess{std::move(session)};
}

std::optional<IdentifiedMethod> VaultCrypto::identify(const VaultHeader& header, std::span<const UnlockMethod> methods,
                                                      const PasswordSecret& secret) {
    SecureBytes kek = deriveKek(header, secret);
    ScopeExit guard([&] { kek.destroy(); });
    for (const UnlockMethod& method : methods) {
        std::optional<IdentityPayload> payload = tryOpenMethod(method, kek);
        if (payload) return IdentifiedMethod{method.identityId, method.id, std::move(*payload)};
    }
    return std::nullopt;
}

BuiltIdentity VaultCrypto::buildIdentity(const VaultHeader& header, const IdentityRequest& request,
                                         const PasswordSecret& secret) {
    std::string identityId = Ids::generate(m_backend);
    std::string methodId = Ids::generate(m_backend);
    AsymmetricKeyPair keyPair = m_backend.generateX25519KeyPair();
    SecureBytes kek;
    IdentityPayload payload;
    ScopeExit guard([&] {
        keyPair.destroy();
        kek.destroy();
        payload.destroy();
    });
    kek = deriveKek(header, secret);
    payload.role = request.role;
    payload.isMaster = request.isMaster;
    payload.label = request.label;
    payload.createdAt = request.now;
    payload.secretKey = keyPair.privateKey.clone();
    payload.icon = request.icon;
    Bytes wrapped = wrapPayload(payload, kek, methodId);

    Identity identity{identityId, keyPair.publicKey, std::nullopt, std::nullopt};
    UnlockMethod method{methodId, identityId, request.kind, std::move(wrapped), request.now};
    VaultSession session(std::move(identityId), std::move(methodId), std::move(payload), m_backend, std::move(kek),
                         std::move(keyPair));
    return BuiltIdentity{std::move(identity), std::move(method), std::move(session)};
}

BuiltIdentity VaultCrypto::createIdentity(const VaultHeader& header, const IdentityRequest& request,
                                          const PasswordSecret& secret) {
    return buildIdentity(header, request, secret);
}

UnlockMethod VaultCrypto::addMethod(const VaultHeader& header, std::string_view identityId, MethodKind kind,
                                    std::int64_t now, const IdentityPayload& payload, const PasswordSecret& secret) {
    std::string methodId = Ids::generate(m_backend);
    SecureBytes kek = deriveKek(header, secret);
    ScopeExit guard([&] { kek.destroy(); });
    Bytes wrapped = wrapPayload(payload, kek, methodId);
    return UnlockMethod{std::move(methodId), std::string(identityId), kind, std::move(wrapped), now};
}

SecureBytes VaultCrypto::newNodeKey() { return SecureBytes::take(m_backend.randomBytes(kKeyBytes)); }

NodeRecord VaultCrypto::sealNode(std::string_view nodeId, const SecureBytes& nodeKey, const NodePayload& payload) {
    // Field values pass through the JSON and its text only in memory that zeroes itself;
    // the padded copy is wiped by hand.
    const SecureString text = payload.toSecureJson().dump();
    Bytes padded;
    ScopeExit guard([&] { wipe(padded); });
    padded = BlobPadding::pad(textBytes(text));
    const Bytes ad = Aad::node(nodeId);
    // The nonce is derived from key, binding and content: sealing the same payload again
    // gives the same bytes (sync converges), and any change gives a new nonce. The parts
    // are hashed one after another, so the key is never copied next to the others.
    const std::array<ByteView, 3> nonceInput{nodeKey.bytes(), ad, padded};
    const Bytes nonce = m_backend.blake2bOfParts(nonceInput, kNodeNonceBytes);
    return NodeRecord{std::string(nodeId), m_backend.aeadEncrypt(padded, nodeKey, ad, ByteView(nonce))};
}

NodePayload VaultCrypto::openNode(const SecureBytes& nodeKey, const NodeRecord& record) {
    Bytes plain = m_backend.aeadDecrypt(record.sealed, nodeKey, Aad::node(record.id));
    ScopeExit guard([&] { wipe(plain); });
    // The reader's buffers and the document zero themselves, and the field objects are
    // moved out of the document rather than copied, so no field value is left behind in
    // freed memory.
    SecureJson object = parseJson<SecureJson>(BlobPadding::unpad(plain));
    json::objectOrTypeError(object);
    return NodePayload::fromJson(std::move(object));
}

bool VaultCrypto::opensNode(const SecureBytes& nodeKey, const NodeRecord& record) {
    try {
        openNode(nodeKey, record);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

GrantRecord VaultCrypto::grantNode(const Identity& identity, const GrantMeta& meta, std::string_view nodeId,
                                   const SecureBytes* nodeKey, std::int64_t updatedAt) {
    GrantRecord grant;
    grant.credentialId = identity.id;
    grant.nodeId = std::string(nodeId);
    grant.version = GrantRecord::kVersionSealedBox;
    grant.updatedAt = updatedAt;
    grant.sealedMeta = SealedBox::seal(Aad::grantMeta(identity.id, nodeId), m_backend, meta.encode(), identity.publicKey);
    if (nodeKey != nullptr) {
        grant.sealedKey = SealedBox::seal(Aad::grant(identity.id, nodeId), m_backend, nodeKey->bytes(), identity.publicKey);
        grant.kind = GrantKind::content;
    } else {
        grant.kind = GrantKind::structural;
    }
    return grant;
}

std::optional<SecureBytes> VaultCrypto::openGrantWithKeyPair(const AsymmetricKeyPair& keyPair, const GrantRecord& grant) {
    if (!grant.sealedKey) return std::nullopt;
    try {
        return SecureBytes::take(
            SealedBox::open(Aad::grant(grant.credentialId, grant.nodeId), m_backend, keyPair, *grant.sealedKey));
    } catch (...) {
        return std::nullopt;
    }
}

CreatedVault VaultCrypto::createVault(std::string_view masterPassword) {
    const KdfParams kdf = KdfParams::vaultDefaults();
    kdf.validate();
    const std::int64_t now = m_clock();
    m_hardwareSecret.create().destroy();

    AsymmetricKeyPair authority = m_backend.generateEd25519KeyPair();
    SecureBytes nodeKey;
    ScopeExit guard([&] {
        authority.destroy();
        nodeKey.destroy();
    });

    VaultHeader header;
    header.version = VaultHeader::kCurrentVersion;
    header.vaultId = Ids::generate(m_backend);
    header.salt = m_backend.randomBytes(kSaltBytes);
    header.kdf = kdf;
    header.createdAt = now;
    header.authorityPublicKey = authority.publicKey;

    IdentityRequest master;
    master.isMaster = true;
    master.label = std::string(kMasterLabel);
    master.kind = MethodKind::password;
    master.now = now;
    master.role = IdentityRole::unlock;
    BuiltIdentity built = buildIdentity(header, master, PasswordSecret(std::string(masterPassword)));

    const std::string rootId = Ids::generate(m_backend);
    nodeKey = newNodeKey();
    NodePayload root;
    root.name = std::string(kRootName);
    root.type = NodeType::folder;
    root.updatedAt = now;
    NodeRecord rootNode = sealNode(rootId, nodeKey, root);
    GrantRecord rootGrant =
        grantNode(built.identity, GrantMeta{"", std::string(kRootName), NodeType::folder, 0}, rootId, &nodeKey, now);
    GrantRecord authorityGrant = grantNode(built.identity, GrantMeta{"", "", NodeType::folder, 0}, kAuthorityNodeId,
                                           &authority.privateKey, now);
    return CreatedVault{std::move(header),         std::move(built.identity),  std::move(built.method),
                        std::move(rootNode),       std::move(rootGrant),       std::move(authorityGrant),
                        std::nullopt,              std::move(built.session)};
}

}  // namespace ostrel::crypto
