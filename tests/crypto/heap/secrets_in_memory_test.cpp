/*
 * Runs the vault's key operations while a heap watch looks for known secrets, and fails when one
 * is left in a freed block or in a live buffer the caller was not meant to get. The fixture builds
 * an identity against a fake device secret and takes from it the byte patterns to look for. A
 * scripted backend fixes keys that would otherwise be drawn at random. The steps keep one order:
 * collect the needles, start the watch, run the operation, count live copies where that applies,
 * stop, then read the findings. Needles are plain copies, so they are made before the watch
 * starts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "crypto/common/base64.h"
#include "crypto/hardware/platform_biometric_unlock_key.h"
#include "crypto/hardware/platform_hardware_secret.h"
#include "crypto/model/aad.h"
#include "crypto/model/blob_padding.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/vault/vault_crypto.h"
#include "fake_hardware_secret.h"
#include "heap_watch.h"
#include "tests/support/env_override.h"
#include "tests/support/temp_dir.h"

namespace ostrel::crypto {
namespace {

using ostrel::test::EnvOverride;
using test::FakeHardwareSecret;
using test::HeapWatch;
using test::Needle;
using ::testing::IsEmpty;

constexpr std::int64_t kNow = 1700000000000;

// The result is an ordinary buffer that outlives the secret it came from, which suits a needle.
// Calling this between start() and stop() would itself put an unprotected copy on the watched
// heap.
Bytes copyOf(const SecureBytes& s) { return Bytes(s.bytes().begin(), s.bytes().end()); }
Bytes base64Of(ByteView bytes) { return toBytes(toBase64(bytes)); }

// The real primitives, except that the next X25519 key pair and the next random draw of a
// given size can be chosen, so the secrets an operation makes are known before it runs.
class ScriptedBackend : public DefaultCryptoBackend {
public:
    // The scripted value is used once, and only for a draw of exactly its size. With 32 bytes
    // queued, a draw of 24 goes to the real generator and the 32 stay queued for a later call.
    Bytes randomBytes(std::size_t n) override {
        if (nextRandom && nextRandom->size() == n) {
            Bytes out = std::move(*nextRandom);
            nextRandom.reset();
            return out;
        }
        return DefaultCryptoBackend::randomBytes(n);
    }
    // Works out the public half from the scripted private key, so the pair is a genuine one and
    // later key agreement works. The scripted key must be 32 bytes, the length libsodium reads
    // here.
    AsymmetricKeyPair generateX25519KeyPair() override {
        if (!nextPrivateKey) return DefaultCryptoBackend::generateX25519KeyPair();
        Bytes publicKey(32);
        // This has to come before the move below, which takes the private key out of
        // nextPrivateKey.
        crypto_scalarmult_base(publicKey.data(), nextPrivateKey->bytes().data());
        AsymmetricKeyPair pair{std::move(*nextPrivateKey), std::move(publicKey)};
        // A moved-from optional still counts as engaged, so without the reset the next call would
        // use an emptied key.
        nextPrivateKey.reset();
        return pair;
    }

    std::optional<Bytes> nextRandom;
    std::optional<SecureBytes> nextPrivateKey;
};

// Each operation on the vault's keys runs under a watch whose needles are every secret it
// touches: none may be found in a block the operation freed, and none may stay alive
// beyond the buffers it hands to the caller on purpose.
class SecretsInMemoryTest : public ::testing::Test {
protected:
    // At 35 characters this is too long for the usual small-string buffer, so its text lives in a
    // heap block the watch can see.
    static constexpr const char* kPassword = "correct horse battery staple, twice";

    // Creates the identity first, then reads back each secret that went into it. These copies
    // become the needles of the tests.
    void SetUp() override {
        built.emplace(crypto.createIdentity(header(), request(), PasswordSecret(kPassword)));
        kek = copyOf(built->session.exportKek());
        device = *hardware.stored();
        // The Argon2id output is not handed out, so it is worked back: if kek = argon xor device,
        // then kek xor device = argon.
        argon = copyOf(SecureBytes::xorOf(SecureBytes::copyOf(kek), SecureBytes::copyOf(device)));
        identityKey = copyOf(built->session.keyPair().privateKey);
    }

    VaultHeader header() const { return test::testHeader(kNow); }

    static IdentityRequest request() {
        IdentityRequest r;
        r.label = "label";
        r.now = kNow;
        return r;
    }

    // The key material of the password path.
    std::vector<Needle> keyNeedles() const {
        // The identity key is listed raw and as base64, because a copy left in serialized text
        // would not match the raw bytes.
        return {{"password", toBytes(kPassword)},
                {"key-encryption key", kek},
                {"Argon2id output", argon},
                {"device secret", device},
                {"identity key", identityKey},
                {"identity key text", base64Of(identityKey)}};
    }

    // Buffers whose addresses are in handedOver are excused, and other copies count as leaks.
    // EXPECT rather than ASSERT lets one run name each needle that fails. The tests call it before
    // stop(), while the operation's result is still alive.
    void expectNoLiveCopies(const std::vector<Needle>& needles, std::initializer_list<const void*> handedOver = {}) {
        for (const Needle& needle : needles) EXPECT_EQ(HeapWatch::liveCopies(needle.bytes, handedOver), 0) << needle.name;
    }

    // Order matters: crypto is built on backend and hardware, so they are declared before it and
    // destroyed after it. Tests script the backend through this same object after crypto exists.
    ScriptedBackend backend;
    FakeHardwareSecret hardware;
    VaultCrypto crypto{backend, hardware, [] { return kNow; }};
    std::optional<BuiltIdentity> built;
    Bytes kek, device, argon, identityKey;
};

TEST_F(SecretsInMemoryTest, APasswordHolderWipesItsTextWhenItGoes) {
    const std::string longText = "a pass phrase long enough for the heap";
    const std::string shortText = "Tr0ub4dor&3";  // short enough to live inside the holder
    HeapWatch watch({{"long password", toBytes(longText)}, {"short password", toBytes(shortText)}});
    watch.start();
    {
        // The holders are heap objects on purpose. A short text stored inside the holder then ends
        // up in a freed block too, where the watch can find it if it was not wiped.
        auto holder = std::make_unique<PasswordSecret>(std::string(longText));
        auto moved = std::make_unique<PasswordSecret>(std::move(*holder));
        // Frees the moved-from holder, which must not keep remains of the text it gave away.
        holder.reset();
        // Taking over another long text frees the old text's buffer.
        *moved = PasswordSecret(std::string("another pass phrase, also on the heap"));
        *moved = PasswordSecret(std::string(shortText));
        // From here two holders have the short text, and both are destroyed at the closing brace,
        // which comes before stop() so that their blocks are searched.
        auto other = std::make_unique<PasswordSecret>(moved->copy());
    }
    watch.stop();
    EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty());
}

TEST_F(SecretsInMemoryTest, PasswordOperationsLeaveNoKeyBehind) {
    const std::vector<Identity> identities{built->identity};
    const std::vector<UnlockMethod> methods{built->method, built->method};  // opened twice
    const std::vector<Needle> needles = keyNeedles();
    {
        HeapWatch watch(needles);
        watch.start();
        // The PasswordSecret is a temporary and dies at the end of this statement, so no copy of
        // the password may be alive when the live copies are counted.
        UnlockOutcome outcome = crypto.unlock(header(), identities, methods, PasswordSecret(kPassword));
        ASSERT_TRUE(std::holds_alternative<UnlockSuccess>(outcome));
        const VaultSession& s = std::get<UnlockSuccess>(outcome).session;
        // A session rightly holds three secret buffers: the key-encryption key and the identity
        // key twice, once in the payload and once in the key pair. A fourth copy anywhere fails
        // the test.
        expectNoLiveCopies(needles, {s.kek().bytes().data(), s.payload().secretKey.bytes().data(),
                                     s.keyPair().privateKey.bytes().data()});
        // Stops while the outcome is still alive, so the findings cover what unlock itself freed
        // and not the later end of the session.
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty()) << "unlock";
    }
    {
        HeapWatch watch(needles);
        watch.start();
        std::optional<IdentifiedMethod> found = crypto.identify(header(), methods, PasswordSecret(kPassword));
        ASSERT_TRUE(found);
        // identify hands back a payload but no session, so only the payload's key is excused and
        // the key-encryption key must already be gone.
        expectNoLiveCopies(needles, {found->payload.secretKey.bytes().data()});
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty()) << "identify";
    }
    {
        HeapWatch watch(needles);
        watch.start();
        const UnlockMethod added = crypto.addMethod(header(), built->identity.id, MethodKind::pin, kNow,
                                                    built->session.payload(), PasswordSecret(kPassword));
        // The returned method holds the payload only in wrapped form, so no buffer is excused.
        expectNoLiveCopies(needles);
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty()) << "addMethod";
    }
    {
        HeapWatch watch(needles);
        watch.start();
        // The password is right but the list of identities is empty. The call ends in
        // UnlockFailure and must drop what it derived on the way.
        ASSERT_TRUE(
            std::holds_alternative<UnlockFailure>(crypto.unlock(header(), {}, methods, PasswordSecret(kPassword))));
        expectNoLiveCopies(needles);
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty()) << "unlock without the identity";
    }
}

TEST_F(SecretsInMemoryTest, ANewIdentityLeavesNoKeyBehind) {
    // A fixed key that differs from the fixture's identity key, so a finding tells which of the
    // two leaked.
    const Bytes newKey(32, 0x6b);
    backend.nextPrivateKey = SecureBytes::copyOf(newKey);
    std::vector<Needle> needles = keyNeedles();
    needles.push_back({"new identity key", newKey});
    needles.push_back({"new identity key text", base64Of(newKey)});
    HeapWatch watch(needles);
    watch.start();
    BuiltIdentity made = crypto.createIdentity(header(), request(), PasswordSecret(kPassword));
    watch.stop();
    // Proves that the scripted key was really used; otherwise an empty result would only mean that
    // the needle never existed. It runs after stop() because copyOf makes an unprotected copy.
    ASSERT_EQ(copyOf(made.session.keyPair().privateKey), newKey);
    EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty());
}

TEST_F(SecretsInMemoryTest, ErrorAndDuressPathsKeepNothing) {
    const std::vector<Identity> identities{built->identity};
    UnlockMethod broken{"broken", built->identity.id, MethodKind::password, {}, 0};
    // The box is authentic under the real key and the method's own associated data, so it
    // decrypts, and the failure comes from the content "{}". The exception is therefore thrown
    // when the secrets are already in memory.
    broken.wrappedPayload =
        backend.aeadEncrypt(BlobPadding::pad(toBytes("{}")), SecureBytes::copyOf(kek), Aad::method("broken"));
    // The good method comes first, so unlock has opened one payload by the time the broken one
    // throws, and unwinding must clear that too.
    const std::vector<UnlockMethod> methods{built->method, broken};
    const std::vector<Needle> needles = keyNeedles();
    {
        HeapWatch watch(needles);
        watch.start();
        EXPECT_THROW(crypto.unlock(header(), identities, methods, PasswordSecret(kPassword)), MalformedRecordError);
        EXPECT_THROW(crypto.identify(header(), std::vector<UnlockMethod>{broken}, PasswordSecret(kPassword)),
                     MalformedRecordError);
        expectNoLiveCopies(needles);
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty());
    }
    {
        // The device secret disappears between derivations: the stretched key must go too.
        hardware.destroy();
        HeapWatch watch(needles);
        watch.start();
        EXPECT_THROW(crypto.unlock(header(), identities, methods, PasswordSecret(kPassword)), HardwareSecretMissing);
        EXPECT_THROW(crypto.createIdentity(header(), request(), PasswordSecret(kPassword)), HardwareSecretMissing);
        EXPECT_THROW(crypto.addMethod(header(), built->identity.id, MethodKind::pin, kNow, built->session.payload(),
                                      PasswordSecret(kPassword)),
                     HardwareSecretMissing);
        // The session from SetUp still owns this key buffer and lent it to addMethod, so it is
        // excused.
        expectNoLiveCopies(needles, {built->session.payload().secretKey.bytes().data()});
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty());
        // Puts the device secret back for the next block, which derives from the password again.
        // It comes after stop() so that the import is not judged here.
        hardware.import(SecureBytes::copyOf(device));
    }
    {
        // The master delete-all credential: the session it would have had is gone at once.
        const UnlockSecret raw{RawKeySecret{SecureBytes::copyOf(kek)}};
        // The clone takes the changes to role and isMaster, which leaves the fixture's session as
        // it was.
        IdentityPayload duressPayload = built->session.payload().clone();
        duressPayload.role = IdentityRole::duress;
        duressPayload.isMaster = true;
        const UnlockMethod duress = crypto.addMethod(header(), built->identity.id, MethodKind::password, kNow,
                                                     duressPayload, PasswordSecret(kPassword));
        HeapWatch watch(needles);
        watch.start();
        // The raw key stands in for a password, so this unlock reaches the duress payload with the
        // key-encryption key directly.
        UnlockOutcome outcome = crypto.unlock(header(), identities, std::vector<UnlockMethod>{duress}, raw);
        EXPECT_TRUE(std::holds_alternative<UnlockDuress>(outcome));
        // Nothing is excused: a duress outcome must not give the caller any of the keys that were
        // opened to recognise it.
        expectNoLiveCopies(needles);
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty());
    }
}

TEST_F(SecretsInMemoryTest, NodesAndGrantsLeaveNoNodeKeyOrFieldValueBehind) {
    const std::string longValue = "a field value long enough for the heap 7f3a";
    const std::string shortValue = "pin 0420";  // kept inside the JSON's own string object
    const std::string oldValue = "the value this field had before, 91c2";
    nlohmann::ordered_json field = {{"i", "f1"}, {"k", "password"}, {"v", longValue}};
    nlohmann::ordered_json shortField = {{"i", "f2"}, {"k", "pin"}, {"v", shortValue}};
    // The extra pair of braces makes "fl" an array holding one object; with one pair fewer it
    // would be the object itself.
    nlohmann::ordered_json entry = {{"t", kNow}, {"a", "edited"}, {"fl", {{{"i", "f1"}, {"v", oldValue}}}}};
    NodePayload payload;
    payload.name = "Bank";
    payload.fields = {field, shortField};
    payload.history = {entry};
    SecureBytes nodeKey = crypto.newNodeKey();
    const std::vector<Needle> needles = {{"node key", copyOf(nodeKey)},
                                         {"field value", toBytes(longValue)},
                                         {"short field value", toBytes(shortValue)},
                                         {"old field value", toBytes(oldValue)},
                                         {"identity key", identityKey}};
    NodeRecord sealed;
    {
        HeapWatch watch(needles);
        watch.start();
        sealed = crypto.sealNode("node", nodeKey, payload);
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty()) << "sealNode";
    }
    {
        HeapWatch watch(needles);
        watch.start();
        const NodePayload opened = crypto.openNode(nodeKey, sealed);
        // The opened payload keeps the field values on purpose, so this block searches freed
        // memory only and does not count live copies.
        watch.stop();
        EXPECT_EQ(opened, payload);
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty()) << "openNode";
    }
    {
        HeapWatch watch(needles);
        watch.start();
        const GrantRecord grant = crypto.grantNode(built->identity, GrantMeta{"", "Bank", NodeType::secret, 0}, "node",
                                                   &nodeKey, kNow);
        std::optional<SecureBytes> opened = built->session.openGrant(grant);
        std::optional<SecureBytes> again = crypto.openGrantWithKeyPair(built->session.keyPair(), grant);
        ASSERT_TRUE(opened && again);
        // Five buffers are legitimate here: the node key opened by each of the two routes, the
        // original node key, and the identity key in the session's key pair and payload.
        expectNoLiveCopies(needles, {opened->bytes().data(), again->bytes().data(), nodeKey.bytes().data(),
                                     built->session.keyPair().privateKey.bytes().data(),
                                     built->session.payload().secretKey.bytes().data()});
        watch.stop();
        EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty()) << "grants";
    }
}

TEST_F(SecretsInMemoryTest, TheDeviceSecretLeavesNoTextBehind) {
    const ostrel::test::TempDir home;
    // Without a bus address, and with the runtime folder moved to the temporary one, a session bus
    // of the machine running the test is not found through these variables. Both overrides precede
    // the platform object and so outlive it.
    const EnvOverride noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const EnvOverride runtime("XDG_RUNTIME_DIR", home.path().c_str());
    PlatformHardwareSecret platform(backend, home.path());
    platform.create().destroy();  // the keystore folder and protector key exist before the watch
    const Bytes secret(32, 0xd5);
    const std::vector<Needle> needles = {{"device secret", secret}, {"device secret text", base64Of(secret)}};
    HeapWatch watch(needles);
    watch.start();
    // The import and the read back both run under the watch, so the secret's way into its stored
    // text and out of it are both covered.
    platform.import(SecureBytes::copyOf(secret));
    SecureBytes back = platform.obtain();
    back.destroy();
    watch.stop();
    EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty());
}

// Biometric entries in memory, kept as secrets.
class MemoryBiometricStorage : public BiometricStorage {
public:
    BiometricCapability canAuthenticate() override { return BiometricCapability::success; }
    // The first use of a name creates an empty slot. The entry keeps a reference to that slot,
    // which stays valid because std::map does not move its elements when others are inserted. The
    // storage must outlive its entries.
    std::unique_ptr<BiometricEntry> open(std::string_view name, const BiometricEntryOptions&) override {
        return std::make_unique<Entry>(m_entries[std::string(name)]);
    }

private:
    class Entry : public BiometricEntry {
    public:
        explicit Entry(std::optional<SecureBytes>& slot) : m_slot(slot) {}
        // Returns a clone, so a caller that destroys what it read does not empty the stored entry.
        // An empty slot gives nullopt.
        std::optional<SecureBytes> read() override {
            if (!m_slot) return std::nullopt;
            return m_slot->clone();
        }
        void write(ByteView text) override { m_slot = SecureBytes::copyOf(text); }
        void remove() override { m_slot.reset(); }

    private:
        std::optional<SecureBytes>& m_slot;
    };
    std::map<std::string, std::optional<SecureBytes>> m_entries;
};

TEST_F(SecretsInMemoryTest, TheBiometricWrapKeyLeavesNoTextBehind) {
    PlatformBiometricUnlockKey key(backend, std::make_unique<MemoryBiometricStorage>());
    key.store(SecureBytes::copyOf(kek));  // both entries exist before the watch
    const Bytes wrapKey(32, 0x9e);
    // Set after the first store, which would otherwise have used up the scripted draw before the
    // watch began.
    backend.nextRandom = wrapKey;
    const std::vector<Needle> needles = {
        {"wrap key", wrapKey}, {"wrap key text", base64Of(wrapKey)}, {"key-encryption key", kek}};
    HeapWatch watch(needles);
    watch.start();
    key.store(SecureBytes::copyOf(kek));
    std::optional<SecureBytes> released = key.unlock();
    ASSERT_TRUE(released);
    released->destroy();
    watch.stop();
    EXPECT_THAT(watch.foundInFreedBlocks(), IsEmpty());
}

}  // namespace
}  // namespace ostrel::crypto
