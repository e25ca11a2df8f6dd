/*
 * Runs VaultCrypto through vault creation, unlocking, granting and node sealing, with a fixed
 * clock and a fake device secret so that stamps can be compared exactly and device reads counted.
 * The usual path is build(), then unlock() with the identity and method rows it returned, then a
 * grant made for the identity row and opened by the resulting session. Many tests export the KEK
 * of the first session and pass it back as a raw key, which leaves out the password and the device
 * secret. Password operations read the device secret when they are called, so the point at which a
 * test destroys or replaces it matters.
 */
#include <gtest/gtest.h>

#include "crypto/model/aad.h"
#include "crypto/model/blob_padding.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/common/base64.h"
#include "crypto/vault/vault_crypto.h"
#include "fake_hardware_secret.h"

namespace ostrel::crypto {
namespace {

using test::FakeHardwareSecret;

// Shared by the clock and the header. The same number is written out in the expected root node
// JSON, so the two must change together.
constexpr std::int64_t kNow = 1700000000000;

// Copies the content into ordinary memory so that two keys can be compared by value; the copy does
// not depend on the source any more.
Bytes copyOf(const SecureBytes& s) { return Bytes(s.bytes().begin(), s.bytes().end()); }

// GoogleTest constructs a new fixture for each test, so the read count and a destroyed device
// secret do not carry over into the next one.
class VaultCryptoTest : public ::testing::Test {
protected:
    // build() and the later unlock() each call this separately, so whatever enters the key
    // derivation must come out the same on each call, or the right password would no longer open
    // the method.
    VaultHeader header() const { return test::testHeader(kNow); }

    // Goes through the password path and so reads the device secret once; with that secret gone it
    // throws HardwareSecretMissing. The result holds the identity row, its first unlock method and
    // a session that is already open.
    BuiltIdentity build(const std::string& password, IdentityRole role = IdentityRole::unlock, bool master = false,
                        const std::string& label = "label") {
        IdentityRequest request;
        request.label = label;
        request.role = role;
        request.isMaster = master;
        request.now = kNow;
        return crypto.createIdentity(header(), request, PasswordSecret{password});
    }

    // A content grant of a fresh node to the identity, opened through the session.
    void expectSessionOpensGrants(const VaultSession& session, const Identity& identity) {
        // A new key for each call, so a match below cannot come from an earlier grant.
        SecureBytes nodeKey = crypto.newNodeKey();
        // Passing a pointer to a key is what makes this a content grant; the same call without it
        // yields a structural one.
        const GrantRecord grant = crypto.grantNode(identity, GrantMeta{"p", "n", NodeType::secret, 3}, "node", &nodeKey, 9);
        EXPECT_EQ(grant.kind, GrantKind::content);
        std::optional<SecureBytes> opened = session.openGrant(grant);
        // A fatal assertion leaves only this helper, not the calling test. It has to be fatal
        // because the next line dereferences the optional.
        ASSERT_TRUE(opened);
        EXPECT_EQ(copyOf(*opened), copyOf(nodeKey));
        EXPECT_EQ(session.openGrantMeta(grant), (GrantMeta{"p", "n", NodeType::secret, 3}));
    }

    // Members are constructed in declaration order, and crypto takes both of these in its
    // initialiser, so they must stay above it.
    DefaultCryptoBackend backend;
    FakeHardwareSecret hardware;
    VaultCrypto crypto{backend, hardware, [] { return kNow; }};
};

TEST_F(VaultCryptoTest, CreateVaultBuildsTheWholeHierarchy) {
    // In this state build() would throw; createVault() is the operation that makes and stores a
    // device secret itself.
    hardware.destroy();
    CreatedVault vault = crypto.createVault("correct horse");
    ASSERT_TRUE(hardware.stored());  // the device secret now exists

    EXPECT_EQ(vault.header.version, 1);
    EXPECT_EQ(vault.header.vaultId.size(), 32u);
    EXPECT_EQ(vault.header.salt.size(), 16u);
    EXPECT_EQ(vault.header.kdf, KdfParams::vaultDefaults());
    EXPECT_EQ(vault.header.createdAt, kNow);
    ASSERT_TRUE(vault.header.authorityPublicKey);
    // Both Pq parts are optional, and a new vault has neither the key in its header nor the
    // matching grant.
    EXPECT_FALSE(vault.header.authorityPqPublicKey);
    EXPECT_FALSE(vault.authorityPqGrant);
    EXPECT_EQ(vault.method.identityId, vault.identity.id);
    EXPECT_EQ(vault.method.updatedAt, kNow);
    EXPECT_EQ(vault.session.payload().label, "Master password");
    EXPECT_TRUE(vault.session.payload().isMaster);
    EXPECT_EQ(vault.session.toString(), "VaultSession(Master password, unlock)");

    // Root: grant → node key → node, whose JSON holds only n, t and u.
    EXPECT_EQ(vault.rootGrant.nodeId, vault.rootNode.id);
    EXPECT_EQ(vault.rootGrant.updatedAt, kNow);
    EXPECT_EQ(vault.session.openGrantMeta(vault.rootGrant), (GrantMeta{"", "All secrets", NodeType::folder, 0}));
    std::optional<SecureBytes> rootKey = vault.session.openGrant(vault.rootGrant);
    ASSERT_TRUE(rootKey);
    // Comparing the dumped text fixes the key order as well as the values, and shows that empty
    // lists and unset optional values leave no key behind.
    EXPECT_EQ(crypto.openNode(*rootKey, vault.rootNode).toJson().dump(),
              R"({"n":"All secrets","t":"folder","u":1700000000000})");

    // Authority: a content grant on the pseudo-node whose key is the Ed25519 seed.
    EXPECT_EQ(vault.authorityGrant.nodeId, "account.authority.v1");
    std::optional<SecureBytes> seed = vault.session.openGrant(vault.authorityGrant);
    ASSERT_TRUE(seed);
    // Deriving the public key again from the granted seed proves that the grant and the header
    // belong to the same key pair.
    EXPECT_EQ(backend.ed25519FromSeed(seed->bytes()).publicKey, *vault.header.authorityPublicKey);

    // The master password opens it again; another text does not.
    const std::vector<Identity> identities{vault.identity};
    const std::vector<UnlockMethod> methods{vault.method};
    // Starts from the stored rows and the password alone, without the session that createVault()
    // returned.
    UnlockOutcome good = crypto.unlock(vault.header, identities, methods, PasswordSecret{"correct horse"});
    ASSERT_TRUE(std::holds_alternative<UnlockSuccess>(good));
    const VaultSession& session = std::get<UnlockSuccess>(good).session;
    EXPECT_EQ(session.methodId(), vault.method.id);
    // The same password, header and device secret must lead to the same KEK, otherwise a vault
    // could not be reopened later.
    EXPECT_EQ(copyOf(session.exportKek()), copyOf(vault.session.exportKek()));
    // The trailing space counts: the password is not trimmed. A wrong secret is an ordinary result
    // here, returned as UnlockFailure and not thrown.
    EXPECT_TRUE(std::holds_alternative<UnlockFailure>(
        crypto.unlock(vault.header, identities, methods, PasswordSecret{"correct horse "})));
}

TEST_F(VaultCryptoTest, OutcomeByRoleAndMasterFlag) {
    struct Case {
        IdentityRole role;
        bool master;
        std::size_t outcome;  // index into UnlockOutcome
    };
    // The master flag changes the outcome only for the duress role: duress without it gives index
    // 2, with it index 3, while unlock stays at 0 and decoy at 1 either way.
    const Case cases[] = {
        {IdentityRole::unlock, true, 0},  {IdentityRole::unlock, false, 0}, {IdentityRole::decoy, true, 1},
        {IdentityRole::decoy, false, 1},  {IdentityRole::duress, false, 2}, {IdentityRole::duress, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.role) + (c.master ? " master" : ""));
        // std::to_string turns the flag into 0 or 1, so each case has its own password, such as
        // "pw IdentityRole.decoy1".
        BuiltIdentity built = build("pw " + toString(c.role) + std::to_string(c.master), c.role, c.master);
        const UnlockSecret raw{RawKeySecret{built.session.exportKek()}};
        const std::vector<Identity> identities{built.identity};
        const std::vector<UnlockMethod> methods{built.method};

        UnlockOutcome outcome = crypto.unlock(header(), identities, methods, raw);
        ASSERT_EQ(outcome.index(), c.outcome);
        EXPECT_FALSE(std::get<RawKeySecret>(raw).key.destroyed());  // the caller's key is only copied
        // The alternatives are different types, and the check for a session member is made at
        // compile time. For one without a session the body is empty, and the index assertion above
        // is the whole test.
        std::visit(
            [&](auto& o) {
                if constexpr (requires { o.session; }) {
                    EXPECT_EQ(o.session.payload().role, c.role);
                    EXPECT_EQ(o.session.identityId(), built.identity.id);
                    expectSessionOpensGrants(o.session, built.identity);
                }
            },
            outcome);
    }
    // Six calls of build() read it once each, and the six unlocks add nothing to the count.
    EXPECT_EQ(hardware.obtainCalls, 6);  // raw keys never read the device secret
}

// Two identities with the same password under the same header, so both methods open with one
// secret and only their order can tell them apart.
TEST_F(VaultCryptoTest, FirstMatchingMethodInListOrderDecides) {
    BuiltIdentity first = build("same", IdentityRole::unlock, false, "first");
    BuiltIdentity second = build("same", IdentityRole::decoy, false, "second");
    const std::vector<Identity> identities{first.identity, second.identity};
    std::vector<UnlockMethod> methods{first.method, second.method};

    UnlockOutcome outcome = crypto.unlock(header(), identities, methods, PasswordSecret{"same"});
    ASSERT_TRUE(std::holds_alternative<UnlockSuccess>(outcome));
    EXPECT_EQ(std::get<UnlockSuccess>(outcome).session.payload().label, "first");
    // identify() gets no identity rows: the matching method alone yields both ids and the payload.
    std::optional<IdentifiedMethod> found = crypto.identify(header(), methods, PasswordSecret{"same"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->methodId, first.method.id);
    EXPECT_EQ(found->identityId, first.identity.id);
    EXPECT_EQ(found->payload.label, "first");

    // Both share one KEK, so the exported key opens either; the order decides.
    std::swap(methods[0], methods[1]);
    // The key comes from the first identity, but the method now at the front belongs to the
    // second, so the result is the decoy. The identity list was not swapped, which shows that its
    // order has no say.
    const UnlockSecret raw{RawKeySecret{first.session.exportKek()}};
    UnlockOutcome swapped = crypto.unlock(header(), identities, methods, raw);
    ASSERT_TRUE(std::holds_alternative<UnlockDecoy>(swapped));
    EXPECT_EQ(std::get<UnlockDecoy>(swapped).session.payload().label, "second");

    // No match is an empty optional, not an exception.
    EXPECT_FALSE(crypto.identify(header(), methods, PasswordSecret{"other"}));
    // A method whose identity row is gone opens nothing usable.
    EXPECT_TRUE(std::holds_alternative<UnlockFailure>(crypto.unlock(header(), {}, methods, raw)));
}

TEST_F(VaultCryptoTest, AddMethodWrapsTheSamePayloadUnderAnotherSecret) {
    BuiltIdentity built = build("old");
    // The payload has to come from an open session, since it carries the secret key. The identity
    // row is left as it is, so grants made for it can be opened through the new method as well.
    const UnlockMethod added =
        crypto.addMethod(header(), built.identity.id, MethodKind::pin, kNow + 5, built.session.payload(), PasswordSecret{"1234"});
    EXPECT_EQ(added.identityId, built.identity.id);
    EXPECT_EQ(added.kind, MethodKind::pin);
    EXPECT_EQ(added.updatedAt, kNow + 5);
    EXPECT_NE(added.id, built.method.id);
    const std::vector<Identity> identities{built.identity};
    const std::vector<UnlockMethod> methods{built.method, added};
    // The PIN does not open the first method in the list; the unlock moves on and reports the id
    // of the second.
    UnlockOutcome outcome = crypto.unlock(header(), identities, methods, PasswordSecret{"1234"});
    ASSERT_TRUE(std::holds_alternative<UnlockSuccess>(outcome));
    const VaultSession& session = std::get<UnlockSuccess>(outcome).session;
    EXPECT_EQ(session.methodId(), added.id);
    expectSessionOpensGrants(session, built.identity);
}

TEST_F(VaultCryptoTest, DeviceSecretAndParameterFailures) {
    BuiltIdentity built = build("pw");
    const UnlockSecret raw{RawKeySecret{built.session.exportKek()}};
    const std::vector<Identity> identities{built.identity};
    const std::vector<UnlockMethod> methods{built.method};
    // Must come after build(), which needs the device secret to derive the KEK exported above.
    hardware.destroy();

    // A raw key needs no device secret; every password operation does.
    EXPECT_TRUE(std::holds_alternative<UnlockSuccess>(crypto.unlock(header(), identities, methods, raw)));
    EXPECT_THROW(crypto.unlock(header(), identities, methods, PasswordSecret{"pw"}), HardwareSecretMissing);
    EXPECT_THROW(crypto.identify(header(), methods, PasswordSecret{"pw"}), HardwareSecretMissing);
    EXPECT_THROW(build("pw"), HardwareSecretMissing);
    EXPECT_THROW(crypto.addMethod(header(), built.identity.id, MethodKind::password, kNow, built.session.payload(),
                                  PasswordSecret{"x"}),
                 HardwareSecretMissing);

    // Weak stored parameters are refused before any work.
    hardware.import(SecureBytes::copyOf(Bytes(32, 1)));
    // Taken after the import, so that the comparison below covers only the refused unlock.
    const int readsBefore = hardware.obtainCalls;
    VaultHeader weak = header();
    weak.kdf.iterations = 1;
    // The unchanged read count shows that the parameters are checked before the device secret is
    // fetched, even with the correct password.
    EXPECT_THROW(crypto.unlock(weak, identities, methods, PasswordSecret{"pw"}), InvalidParametersError);
    EXPECT_EQ(hardware.obtainCalls, readsBefore);

    // A device secret of the wrong length cannot be mixed in.
    hardware.import(SecureBytes::copyOf(Bytes(31, 1)));
    // The fake accepts 31 bytes on import; the length is checked when the secret is used for a
    // password.
    EXPECT_THROW(crypto.identify(header(), methods, PasswordSecret{"pw"}), InvalidParametersError);
}

TEST_F(VaultCryptoTest, MethodThatOpensToAMalformedPayloadFailsTheUnlock) {
    BuiltIdentity built = build("pw");
    const UnlockSecret raw{RawKeySecret{built.session.exportKek()}};
    // The payload stays empty at first and is filled in below with a box made by hand.
    UnlockMethod broken{"broken", built.identity.id, MethodKind::password, {}, 0};
    // Sealed so that it really opens: padded, encrypted under the identity's KEK and bound to this
    // method's id. The JSON inside has a role but none of the other required keys, so the failure
    // comes from reading the payload, not from decryption.
    broken.wrappedPayload = backend.aeadEncrypt(BlobPadding::pad(toBytes(R"({"r":"unlock"})")), std::get<RawKeySecret>(raw).key, Aad::method("broken"));
    const std::vector<Identity> identities{built.identity};
    // The good method stands first and matches, yet the call still throws: unlock() does not stop
    // at the first match, and a later method that opens to bad content fails the whole attempt.
    EXPECT_THROW(crypto.unlock(header(), identities, std::vector<UnlockMethod>{built.method, broken}, raw),
                 MalformedRecordError);
    broken.wrappedPayload = backend.aeadEncrypt(BlobPadding::pad(toBytes("[]")), std::get<RawKeySecret>(raw).key, Aad::method("broken"));
    // JSON that is not an object surfaces as the library's own type_error, so a caller that
    // catches only MalformedRecordError does not catch this.
    EXPECT_THROW(crypto.unlock(header(), identities, std::vector<UnlockMethod>{broken}, raw),
                 nlohmann::ordered_json::type_error);
    // Under another method id the box does not open at all.
    broken.id = "other";
    EXPECT_TRUE(std::holds_alternative<UnlockFailure>(
        crypto.unlock(header(), identities, std::vector<UnlockMethod>{broken}, raw)));
}

// The identity row is not sealed: a public key that is not the one its secret key makes
// (damaged, cut short, another identity's) would give a session no grant opens for. The
// unlock refuses it as a malformed record instead.
TEST_F(VaultCryptoTest, AnIdentityRowWhosePublicKeyIsNotItsSecretKeysIsRefused) {
    BuiltIdentity built = build("pw");
    BuiltIdentity other = build("other");
    const UnlockSecret raw{RawKeySecret{built.session.exportKek()}};
    const std::vector<UnlockMethod> methods{built.method};
    // In order: empty, too short, the right length with the wrong content, 16 MiB (16 << 20 =
    // 16777216 bytes), and a real key that belongs to another identity.
    for (const Bytes& publicKey : {Bytes{}, Bytes{1, 2, 3}, Bytes(32, 7), Bytes(16 << 20, 0), other.identity.publicKey}) {
        SCOPED_TRACE(publicKey.size());
        Identity damaged = built.identity;
        damaged.publicKey = publicKey;
        // Written out instead of EXPECT_THROW so that the message can be checked too; ADD_FAILURE
        // is reached only if the unlock returns.
        try {
            crypto.unlock(header(), std::vector<Identity>{damaged}, methods, raw);
            ADD_FAILURE() << "unlocked";
        } catch (const MalformedRecordError& error) {
            EXPECT_STREQ(error.what(), "the identity's public key does not match its secret key");
        }
    }
    // With the same key and method the undamaged row unlocks, so the refusals above come from the
    // public key alone.
    UnlockOutcome outcome = crypto.unlock(header(), std::vector<Identity>{built.identity}, methods, raw);
    ASSERT_TRUE(std::holds_alternative<UnlockSuccess>(outcome));
    expectSessionOpensGrants(std::get<UnlockSuccess>(outcome).session, built.identity);
}

TEST_F(VaultCryptoTest, SealNodeIsDeterministicAndBound) {
    SecureBytes key = crypto.newNodeKey();
    NodePayload payload;
    payload.name = "Bank";
    // nlohmann::json reads a brace list of pairs that begin with a string as an object, so this is
    // a single field, {"k":"pin","v":"0000"}.
    payload.fields = {nlohmann::ordered_json{{"k", "pin"}, {"v", "0000"}}};
    payload.updatedAt = 4;

    const NodeRecord a = crypto.sealNode("n1", key, payload);
    // Sealing equal input twice gives the same bytes, so a node that has not changed also keeps
    // its record unchanged.
    EXPECT_EQ(crypto.sealNode("n1", key, payload), a);
    EXPECT_EQ(crypto.openNode(key, a), payload);
    const NodeRecord renamed = crypto.sealNode("n1", key, payload.copyWith({.name = "Banc"}));
    // One changed letter already alters the first 24 bytes of the box: they depend on the payload
    // and not just on the key and the id.
    EXPECT_FALSE(std::equal(a.sealed.begin(), a.sealed.begin() + 24, renamed.sealed.begin()));
    EXPECT_NE(crypto.sealNode("n2", key, payload).sealed, a.sealed);

    // The id is bound into the box, so a record moved to another node fails just as it does with a
    // wrong key, by the same exception.
    EXPECT_THROW(crypto.openNode(key, NodeRecord{"n2", a.sealed}), DecryptionFailure);
    EXPECT_THROW(crypto.openNode(crypto.newNodeKey(), a), DecryptionFailure);
    key.destroy();
    EXPECT_THROW(crypto.sealNode("n1", key, payload), KeyDestroyedError);
}

TEST_F(VaultCryptoTest, GrantsAndSessionLifetime) {
    BuiltIdentity built = build("pw");
    // A reference, so destroying the session below acts on the one inside built, while
    // built.identity remains usable for the last check.
    VaultSession& session = built.session;
    SecureBytes nodeKey = crypto.newNodeKey();
    const GrantMeta meta{"", "folder", NodeType::folder, 0};

    // Without a key the grant carries only metadata. Opening it gives an empty optional, which
    // means there is no key here, as opposed to a failed decryption.
    const GrantRecord structural = crypto.grantNode(built.identity, meta, "n");
    EXPECT_EQ(structural.kind, GrantKind::structural);
    EXPECT_FALSE(structural.sealedKey);
    EXPECT_FALSE(session.openGrant(structural));
    EXPECT_EQ(session.openGrantMeta(structural), meta);

    GrantRecord content = crypto.grantNode(built.identity, meta, "n", &nodeKey);
    EXPECT_EQ(content.version, 1);
    EXPECT_EQ(copyOf(*crypto.openGrantWithKeyPair(session.keyPair(), content)), copyOf(nodeKey));
    // A key pair that does not fit gives an empty optional, so a caller can try several in turn.
    EXPECT_FALSE(crypto.openGrantWithKeyPair(backend.generateX25519KeyPair(), content));
    // Bound to credential and node.
    GrantRecord moved = content;
    moved.nodeId = "m";
    // The same moved grant is reported in two ways: the session throws, the key pair function
    // returns empty.
    EXPECT_THROW(session.openGrant(moved), DecryptionFailure);
    EXPECT_FALSE(crypto.openGrantWithKeyPair(session.keyPair(), moved));
    // The hybrid scheme is refused even around a valid box.
    GrantRecord hybrid = content;
    // Only the version number changes and the box stays intact, so the refusal must come from the
    // version.
    hybrid.version = 2;
    EXPECT_THROW(session.openGrant(hybrid), DecryptionFailure);
    EXPECT_THROW(session.openGrantMeta(hybrid), DecryptionFailure);

    session.destroy();
    EXPECT_TRUE(session.isDestroyed());
    EXPECT_TRUE(session.payload().secretKey.destroyed());
    // Label and role can still be read after destroy(); the secret key cannot.
    EXPECT_EQ(session.toString(), "VaultSession(label, unlock, destroyed)");
    EXPECT_THROW(session.openGrant(content), KeyDestroyedError);
    // Before destroy() this grant returned an empty optional. That it throws now shows that the
    // state of the session is checked ahead of the kind of grant.
    EXPECT_THROW(session.openGrant(structural), KeyDestroyedError);
    EXPECT_THROW(session.openGrantMeta(content), KeyDestroyedError);
    EXPECT_THROW(session.exportKek(), KeyDestroyedError);
    nodeKey.destroy();
    // Granting needs no session, only the identity row and a live node key, so this failure comes
    // from the node key.
    EXPECT_THROW(crypto.grantNode(built.identity, meta, "n", &nodeKey), KeyDestroyedError);
}

}  // namespace
}  // namespace ostrel::crypto
