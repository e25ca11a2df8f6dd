/*
 * Runs the default backend through its public calls: sealed boxes, key agreement, signatures, HKDF
 * and Argon2id, followed by the constant-time comparison and the texts of the errors. The fixture
 * builds a new backend for each test and draws random keys on request, so no test depends on
 * another. Besides results, the tests fix which error comes out when two things are wrong at once,
 * because a destroyed key, a bad argument and a box that fails to authenticate are reported as
 * different exception types.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/constant_time.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel::crypto {
namespace {

class CryptoBackendTest : public ::testing::Test {
protected:
    DefaultCryptoBackend backend;
    SecureBytes newKey() { return SecureBytes(backend.randomBytes(32)); }
};

TEST_F(CryptoBackendTest, EncryptLayoutAndRoundTrip) {
    SecureBytes k = newKey();
    const Bytes nonce = backend.randomBytes(24);
    const Bytes plain = toBytes("hello vault");
    const Bytes box = backend.aeadEncrypt(plain, k, toBytes("ad"), ByteView(nonce));
    // The extra 40 bytes are a 24-byte nonce in front and a 16-byte tag behind, so the 11 bytes of
    // "hello vault" make a box of 51.
    ASSERT_EQ(box.size(), plain.size() + 40);
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), box.begin()));
    EXPECT_EQ(backend.aeadDecrypt(box, k, toBytes("ad")), plain);
    // Without a nonce a fresh one is drawn each time.
    EXPECT_NE(backend.aeadEncrypt(plain, k, {}), backend.aeadEncrypt(plain, k, {}));
}

TEST_F(CryptoBackendTest, EmptyPlaintextIsAFortyByteBox) {
    SecureBytes k = newKey();
    const Bytes box = backend.aeadEncrypt({}, k, {});
    ASSERT_EQ(box.size(), 40u);
    EXPECT_TRUE(backend.aeadDecrypt(box, k, {}).empty());
    // One byte less than nonce and tag together, so there is no whole tag to check. It is refused
    // with the same type as a tag that does not match.
    EXPECT_THROW(backend.aeadDecrypt(ByteView(box).first(39), k, {}), DecryptionFailure);
}

TEST_F(CryptoBackendTest, ADrawOfNoBytesIsEmpty) {
    EXPECT_TRUE(backend.randomBytes(0).empty());
}

TEST_F(CryptoBackendTest, NonceLengthIsCheckedBeforeTheKey) {
    SecureBytes k = newKey();
    k.destroy();
    // One byte short, together with a destroyed key: the message that comes out shows which check
    // runs first.
    const Bytes shortNonce(23, 0);
    try {
        backend.aeadEncrypt(toBytes("x"), k, {}, ByteView(shortNonce));
        FAIL() << "expected an argument error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "nonce must be 24 bytes");
    }
    // With no nonce passed in there is no length to refuse, and the same destroyed key is now what
    // stops the call.
    EXPECT_THROW(backend.aeadEncrypt(toBytes("x"), k, {}), KeyDestroyedError);
}

TEST_F(CryptoBackendTest, DestroyedKeyOnDecryptIsNotADecryptionFailure) {
    SecureBytes k = newKey();
    const Bytes box = backend.aeadEncrypt(toBytes("x"), k, {});
    k.destroy();
    // The box was sealed before the key was wiped and is still good, so the key is the one thing
    // wrong here.
    EXPECT_THROW(backend.aeadDecrypt(box, k, {}), KeyDestroyedError);
    // A short box is refused before the key is looked at.
    EXPECT_THROW(backend.aeadDecrypt(Bytes(10), k, {}), DecryptionFailure);
}

TEST_F(CryptoBackendTest, EveryTamperedByteFailsTheSameWay) {
    SecureBytes k = newKey();
    const Bytes ad = toBytes("node/1");
    const Bytes box = backend.aeadEncrypt(toBytes("secret payload"), k, ad);
    struct Case {
        const char* name;
        std::size_t index;
    };
    // A box is nonce, ciphertext, tag. With the 14 bytes of "secret payload" it is 24 + 14 + 16 =
    // 54 long, so the indexes 3, 26 and 53 fall one in each part.
    const Case cases[] = {{"nonce", 3}, {"ciphertext", 24 + 2}, {"tag", box.size() - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = box;
        bad[c.index] ^= 0x01;
        try {
            backend.aeadDecrypt(bad, k, ad);
            FAIL();
        } catch (const DecryptionFailure& e) {
            // The text must be the same for all three parts, so that the error does not tell which
            // one was changed.
            EXPECT_STREQ(e.what(), "authentication failed");
        }
    }
    Bytes badAd = ad;
    // The associated data is not stored in the box; the caller has to bring the same bytes again,
    // and one flipped bit is enough to refuse an intact box.
    badAd.back() ^= 0x01;
    EXPECT_THROW(backend.aeadDecrypt(box, k, badAd), DecryptionFailure);
    SecureBytes other = newKey();
    EXPECT_THROW(backend.aeadDecrypt(box, other, ad), DecryptionFailure);
}

// In place, the open gives the one-shot open's plaintext, for every length around the
// keystream's 64-byte blocks; a box that does not open is left exactly as it was, so it
// can be tried again with another key.
TEST_F(CryptoBackendTest, InPlaceOpenMatchesTheOneShotAndLeavesAFailedBoxAlone) {
    SecureBytes k = newKey();
    const Bytes ad = toBytes("share/1");
    for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(65),
                               std::size_t(1000), std::size_t(70000)}) {
        SCOPED_TRACE(length);
        Bytes plain(length);
        // The pattern repeats after 256 bytes, and a shift by one 64-byte block changes each value
        // by 192 (64 * 7 modulo 256), so a block decrypted into the wrong place would show.
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const Bytes box = backend.aeadEncrypt(plain, k, ad);
        Bytes opened = box;
        ASSERT_EQ(backend.aeadDecryptInPlace(opened, k, ad), length);
        // The plaintext stays where the ciphertext was, behind the 24-byte nonce. The buffer keeps
        // its size, so the returned length is what tells where the plaintext ends and the old tag
        // space begins.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin() + 24));

        Bytes tampered = box;
        // At length 0 there is no ciphertext and this hits the first byte of the tag instead,
        // which must fail as well.
        tampered[24] ^= 0x01;  // the first byte after the nonce
        const Bytes before = tampered;
        EXPECT_THROW(backend.aeadDecryptInPlace(tampered, k, ad), DecryptionFailure);
        EXPECT_EQ(tampered, before);
        SecureBytes other = newKey();
        Bytes wrongKey = box;
        EXPECT_THROW(backend.aeadDecryptInPlace(wrongKey, other, ad), DecryptionFailure);
        EXPECT_EQ(wrongKey, box);
    }
}

TEST_F(CryptoBackendTest, X25519AgreesBothWaysAndChecksDestroyedKeys) {
    AsymmetricKeyPair a = backend.generateX25519KeyPair();
    AsymmetricKeyPair b = backend.generateX25519KeyPair();
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret. The keys are random, so the two results are compared with each other and not
    // with a fixed value.
    EXPECT_EQ(toHex(backend.x25519(a.privateKey, b.publicKey).bytes()),
              toHex(backend.x25519(b.privateKey, a.publicKey).bytes()));
    a.destroy();
    EXPECT_THROW(backend.x25519(a.privateKey, b.publicKey), KeyDestroyedError);
    // Destroying the pair leaves the public half usable, and the text gives its length without
    // showing any key bytes.
    EXPECT_EQ(a.toString(), "AsymmetricKeyPair(public: 32 bytes)");
}

TEST_F(CryptoBackendTest, SignVerifyAndDestroyedSeed) {
    AsymmetricKeyPair pair = backend.generateEd25519KeyPair();
    const Bytes sig = backend.sign(toBytes("m"), pair.privateKey, pair.publicKey);
    EXPECT_TRUE(backend.verify(toBytes("m"), pair.publicKey, sig));
    // A signature one byte short of 64 is answered with false, not with an exception.
    EXPECT_FALSE(backend.verify(toBytes("m"), pair.publicKey, ByteView(sig).first(63)));
    // The private half serves as the seed: fed back in, it gives the same public key. This has to
    // run before the pair is destroyed, since bytes() throws afterwards.
    AsymmetricKeyPair again = backend.ed25519FromSeed(pair.privateKey.bytes());
    EXPECT_EQ(again.publicKey, pair.publicKey);
    pair.destroy();
    EXPECT_THROW(backend.sign(toBytes("m"), pair.privateKey, pair.publicKey), KeyDestroyedError);
}

TEST_F(CryptoBackendTest, AnEmptySaltIsTheAllZeroSalt) {
    // RFC 5869: no salt means hash-length zeros. An empty salt may be a view without storage,
    // which libsodium must never be handed (the sanitized build catches that).
    const Bytes ikm(32, 0x0b);
    const Bytes info = toBytes("info");
    // The order is info, key material, salt, unlike primitives::hkdfSha512, which takes key
    // material, salt, info. All of them are byte strings, so the compiler would not notice a swap.
    const SecureBytes none = backend.hkdf(info, ikm, ByteView());
    const SecureBytes zeros = backend.hkdf(info, ikm, Bytes(64, 0));
    EXPECT_EQ(Bytes(none.bytes().begin(), none.bytes().end()), Bytes(zeros.bytes().begin(), zeros.bytes().end()));
}

TEST_F(CryptoBackendTest, Argon2idRefusesWeakParametersBeforeWork) {
    // The fields are memory in KiB, iterations and lanes. 8 KiB with one iteration is below the
    // floors that the backend enforces.
    EXPECT_THROW(backend.argon2id(KdfParams{8, 1, 1}, toBytes("pw"), Bytes(16)), InvalidParametersError);
}

TEST(ConstantTimeEquals, Table) {
    EXPECT_TRUE(constantTimeEquals(Bytes{}, Bytes{}));
    EXPECT_TRUE(constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
    EXPECT_FALSE(constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
    // The shorter input is a prefix of the longer one, so only the length tells them apart.
    EXPECT_FALSE(constantTimeEquals(Bytes{1, 2}, Bytes{1, 2, 3}));
    // These differ in the top bit alone, which a comparison that dropped the high bit while
    // collecting differences would miss.
    EXPECT_FALSE(constantTimeEquals(Bytes{0x80}, Bytes{0x00}));
}

TEST(CryptoErrors, ToStringIsClassNameAndMessage) {
    EXPECT_EQ(DecryptionFailure().toString(), "DecryptionFailure: authentication failed");
    EXPECT_EQ(KeyDestroyedError().toString(), "KeyDestroyedError: key material has been destroyed");
    EXPECT_EQ(MalformedRecordError("bad").toString(), "MalformedRecordError: bad");
    EXPECT_EQ(InvalidParametersError("worse").toString(), "InvalidParametersError: worse");
}

}  // namespace
}  // namespace ostrel::crypto
