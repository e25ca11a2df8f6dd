/*
 * Checks the text and byte forms that identities and peers take, and the store that keeps the
 * peers. Base64 comes first because the JSON of a peer carries its keys in that form. The later
 * tests cover fingerprints and signatures made from an Ed25519 key pair, then reading and writing
 * a peer, then replacing and forgetting peers by public key. No state passes from one test to the
 * next.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/base64.h"
#include "link/in_memory_peer_store.h"
#include "link/link_error.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using test::runTask;

TEST(Base64Test, StandardAlphabetWithPaddingAndStrictDecoding) {
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(toBase64(toBytes(plain)), encoded);
        EXPECT_EQ(fromBase64(encoded), toBytes(plain));
    }
    // The bits 111110 111111 1111 give the indexes 62, 63 and, filled with two zero bits, 60: '+',
    // '/' and '8'. These bytes thus reach both characters in which the URL-safe alphabet differs.
    EXPECT_EQ(toBase64(Bytes{0xfb, 0xff}), "+/8=");
    // Besides wrong padding and foreign characters, leftover bits must be zero: 'h' is 33, or
    // 100001, so "Zh==" would decode to the same byte as "Zg==". Refusing it leaves one accepted
    // text for each byte string.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zh==", "Zm9=", "Zg==Zg==", "-_8=", "Zm 9v"}) {
        EXPECT_THROW(fromBase64(bad), FormatError) << bad;
    }
}

TEST(DeviceIdentityTest, FingerprintIsTheFirstEightBytesInGroups) {
    EXPECT_EQ(DeviceIdentity::fingerprintOf(Bytes(32, 0)), "0000-0000-0000-0000");
    Bytes key = fromHex("0a1b2c3d4e5f6071");
    EXPECT_EQ(DeviceIdentity::fingerprintOf(key), "0A1B-2C3D-4E5F-6071");
    // The 24 added bytes change nothing, because only the first eight count. Keys that agree in
    // those eight share a fingerprint.
    key.resize(32, 0xab);
    EXPECT_EQ(DeviceIdentity::fingerprintOf(key), "0A1B-2C3D-4E5F-6071");
    EXPECT_EQ(DeviceIdentity::fingerprintOf(fromHex("ffee000000000000")).substr(0, 5), "FFEE-");
}

TEST(DeviceIdentityTest, SignsWithItsSigningKey) {
    crypto::DefaultCryptoBackend backend;
    auto identity = testing::makeIdentity(backend, "Laptop");
    const Bytes signature = identity->sign(backend, toBytes("hello"));
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(backend.verify(toBytes("hello"), identity->signingKeyPair.publicKey, signature));
    EXPECT_EQ(identity->fingerprint(), DeviceIdentity::fingerprintOf(identity->signingKeyPair.publicKey));

    // Once the pair is destroyed, signing must throw rather than return a signature made with a
    // wiped key.
    DeviceIdentity destroyed;
    destroyed.signingKeyPair = backend.generateEd25519KeyPair();
    destroyed.signingKeyPair.destroy();
    EXPECT_THROW(destroyed.sign(backend, toBytes("x")), crypto::KeyDestroyedError);
}

TEST(PeerTest, JsonRoundTripWritesOptionalKeysOnlyWhenPresent) {
    const Peer bare{Bytes(32, 1), "Phone", std::nullopt, 0, std::nullopt};
    const Json bareJson = bare.toJson();
    // Comparing the dumped text fixes the key order as well as the content. A time of 0 is still
    // written; only the optional fields are left out.
    EXPECT_EQ(bareJson.dump(), R"({"pk":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","n":"Phone","t":0})");
    EXPECT_EQ(Peer::fromJson(bareJson), bare);

    // The time needs more than 32 bits, so a narrower integer on either path would break the round
    // trip.
    const Peer full{Bytes(32, 2), "Tablet", Bytes(32, 3), 1700000000000, 7, true};
    const Json fullJson = full.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : fullJson.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"pk", "n", "t", "epk", "s", "l"}));
    EXPECT_EQ(Peer::fromJson(fullJson), full);
}

TEST(PeerTest, ReadingTable) {
    const Json good = Peer{Bytes(32, 1), "P", std::nullopt, 5, std::nullopt}.toJson();
    Json epkNumber = good;
    epkNumber["epk"] = 12;
    EXPECT_FALSE(Peer::fromJson(epkNumber).exchangeKey.has_value());

    // Changes one key in a copy of the good peer, so a refusal can only come from that key.
    const auto with = [&](const char* key, Json value) {
        Json j = good;
        j[key] = std::move(value);
        return j;
    };
    Json noName = good;
    noName.erase("n");
    const Json bad[] = {with("s", "7"), with("t", "5"), with("t", 1.5), with("pk", 1), with("pk", "not base64"),
                        with("epk", "???"), noName};
    for (const Json& j : bad) EXPECT_THROW(Peer::fromJson(j), FormatError) << j.dump();
}

TEST(InMemoryPeerStoreTest, RememberReplacesInPlaceAndForgetIsQuiet) {
    InMemoryPeerStore store;
    runTask(store.remember({Bytes(32, 1), "One", std::nullopt, 0, std::nullopt}));
    runTask(store.remember({Bytes(32, 2), "Two", std::nullopt, 0, std::nullopt}));
    // The public key decides identity: the whole record is replaced, name, exchange key and time,
    // yet it keeps its first place in the list.
    runTask(store.remember({Bytes(32, 1), "One again", Bytes(32, 9), 42, std::nullopt}));
    auto all = runTask(store.all());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "One again");
    EXPECT_EQ(all[0].exchangeKey, Bytes(32, 9));
    EXPECT_EQ(all[0].trustedAt, 42);
    EXPECT_EQ(all[1].name, "Two");

    runTask(store.forget(Bytes(32, 7)));
    EXPECT_EQ(runTask(store.all()).size(), 2u);
    runTask(store.forget(Bytes(32, 1)));
    EXPECT_FALSE(runTask(store.find(Bytes(32, 1))).has_value());
    EXPECT_EQ(runTask(store.find(Bytes(32, 2)))->name, "Two");
}

}  // namespace
}  // namespace ostrel::link
