/*
 * Pins down exact values of the crypto model: padding sizes, key-derivation limits, identifiers,
 * associated-data strings and sealed boxes. Most cases are tables of an input and its expected
 * result, with error texts compared word for word. The sealed-box tests join the parts, binding a
 * node key to a recipient and to a grant's associated data, then altering one of them at a time.
 * Real primitives are used, so keys and identifiers differ on each run and only their properties
 * are checked.
 */
#include <gtest/gtest.h>

#include <set>

#include "crypto/model/aad.h"
#include "crypto/model/blob_padding.h"
#include "crypto/model/domain_labels.h"
#include "crypto/model/ids.h"
#include "crypto/model/kdf_params.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/primitives/sealed_box.h"

namespace ostrel::crypto {
namespace {

// Four header bytes are added before a bucket is chosen, so the rows sit on each side of a limit.
// 252 + 4 = 256 still fits 256, while 253 + 4 = 257 moves to 1024. Past 1 MiB the buckets shown
// grow by 1 MiB: 2097149 + 4 is one byte over 2 MiB and gives 3145728.
TEST(BlobPadding, BucketTable) {
    const std::pair<std::size_t, std::size_t> table[] = {
        {0, 256},           {252, 256},         {253, 1024},        {1020, 1024},      {1021, 4096},
        {1048572, 1048576}, {1048573, 2097152}, {2097148, 2097152}, {2097149, 3145728}};
    for (auto [length, bucket] : table) EXPECT_EQ(BlobPadding::bucketFor(length), bucket) << length;
}

TEST(BlobPadding, PadAndUnpad) {
    const Bytes empty = BlobPadding::pad({});
    // An empty payload has a length header of zero and zero filling, so the whole block is zeros.
    EXPECT_EQ(empty, Bytes(256, 0));
    EXPECT_TRUE(BlobPadding::unpad(empty).empty());

    const Bytes data = toBytes("{\"n\":\"x\"}");
    const Bytes padded = BlobPadding::pad(data);
    ASSERT_EQ(padded.size(), 256u);
    const ByteView view = BlobPadding::unpad(padded);
    EXPECT_EQ(view.data(), padded.data() + 4);  // a view, no copy
    EXPECT_EQ(Bytes(view.begin(), view.end()), data);
    // Unpadding relies on the header alone and does not ask for a full bucket: four zero bytes are
    // a valid empty blob.
    EXPECT_TRUE(BlobPadding::unpad(Bytes{0, 0, 0, 0}).empty());
}

TEST(BlobPadding, MalformedBlobs) {
    struct Case {
        Bytes blob;
        const char* message;
    };
    // The second blob declares 5 bytes but only 4 follow. The third declares 4294967295 with none
    // following, and adding the header's 4 to that in 32 bits would wrap to 3, so the length check
    // must hold there too.
    const Case cases[] = {{Bytes{0, 0, 0}, "padded blob is shorter than its header"},
                          {Bytes{0, 0, 0, 5, 1, 2, 3, 4}, "padded blob declares an impossible length"},
                          {Bytes{0xff, 0xff, 0xff, 0xff}, "padded blob declares an impossible length"}};
    for (const auto& c : cases) {
        // EXPECT_THROW would check only the type; catching by hand lets the text be compared as
        // well.
        try {
            BlobPadding::unpad(c.blob);
            FAIL() << c.message;
        } catch (const MalformedRecordError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// When several values are bad, the first check to fail decides the message. Memory comes first,
// with floor and ceiling, then iterations, then parallelism: {19456, 1, 0} breaks two rules and
// reports iterations, while {1048577, 1, 0} breaks three and reports memory.
TEST(KdfParams, ValidateOrderAndTexts) {
    struct Case {
        KdfParams params;
        const char* message;  // nullptr: valid
    };
    const Case cases[] = {
        {{19456, 2, 1}, nullptr},
        {{65536, 3, 4}, nullptr},
        {{19455, 2, 1}, "Argon2id memory 19455 KiB is below the floor of 19456 KiB"},
        {{19456, 1, 0}, "Argon2id iterations 1 is below the floor of 2"},
        {{19456, 2, 0}, "Argon2id parallelism must be at least 1"},
        // Ceilings: a header from a peer must not hang the unlock, exhaust memory or
        // spawn threads by the thousand.
        {{1048576, 16, 8}, nullptr},
        {{1048577, 2, 1}, "Argon2id memory 1048577 KiB is above the ceiling of 1048576 KiB"},
        {{2147483647, 2147483647, 2147483647}, "Argon2id memory 2147483647 KiB is above the ceiling of 1048576 KiB"},
        {{19456, 17, 1}, "Argon2id iterations 17 is above the ceiling of 16"},
        {{19456, 1000000, 1}, "Argon2id iterations 1000000 is above the ceiling of 16"},
        {{19456, 2, 9}, "Argon2id parallelism 9 is above the ceiling of 8"},
        {{19456, 2, 4096}, "Argon2id parallelism 4096 is above the ceiling of 8"},
        {{1048577, 1, 0}, "Argon2id memory 1048577 KiB is above the ceiling of 1048576 KiB"},
    };
    for (const auto& c : cases) {
        if (!c.message) {
            EXPECT_NO_THROW(c.params.validate());
            continue;
        }
        try {
            c.params.validate();
            FAIL() << c.message;
        } catch (const InvalidParametersError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(KdfParams, JsonTextAndEquality) {
    const KdfParams p = KdfParams::vaultDefaults();
    // The ordered JSON keeps insertion order, so the text is stable and can be compared as a
    // string.
    EXPECT_EQ(p.toJson().dump(), R"({"m":19456,"t":2,"p":1})");
    EXPECT_EQ(KdfParams::fromJson(p.toJson()), p);
    EXPECT_EQ(p.toString(), "KdfParams(m=19456 KiB, t=2, p=1)");
    // Equal parameters must hash equally, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<KdfParams>{}(p), std::hash<KdfParams>{}(KdfParams{19456, 2, 1}));
    EXPECT_NE(p, (KdfParams{19456, 3, 1}));
    // A value of the wrong type must surface as the project's own exception and not as one from
    // the JSON library.
    EXPECT_THROW(KdfParams::fromJson(nlohmann::ordered_json::parse(R"({"m":"x","t":2,"p":1})")),
                 MalformedRecordError);
}

TEST(Ids, ThirtyTwoLowerCaseHexDigits) {
    DefaultCryptoBackend backend;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = Ids::generate(backend);
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(id);
    }
    // A set drops duplicates, so 50 entries mean that 50 identifiers were all different.
    EXPECT_EQ(seen.size(), 50u);
}

// The word after the prefix keeps uses apart: a grant and its metadata share both ids, yet a box
// made for one fails to authenticate as the other. Slashes inside an argument are kept as they
// are, as "image/png" shows.
TEST(Aad, LabelWordAndArgumentsJoinedBySlashes) {
    EXPECT_EQ(toText(Aad::node("n1")), "ostrel/node/n1");
    EXPECT_EQ(toText(Aad::grant("c1", "n1")), "ostrel/grant/c1/n1");
    EXPECT_EQ(toText(Aad::grantMeta("c1", "n1")), "ostrel/grant-meta/c1/n1");
    EXPECT_EQ(toText(Aad::method("m1")), "ostrel/method/m1");
    EXPECT_EQ(toText(Aad::mediaKey("x", "image/png")), "ostrel/media/x/image/png");
}

TEST(DomainLabels, PurposeWordsAreDistinct) {
    const std::set<std::string_view> words(labels::kAllPurposeWords.begin(), labels::kAllPurposeWords.end());
    // A repeated word would collapse in the set and make it smaller than the array.
    EXPECT_EQ(words.size(), labels::kAllPurposeWords.size());
    EXPECT_TRUE(words.contains("media"));
}

class SealedBoxTest : public ::testing::Test {
protected:
    DefaultCryptoBackend backend;
};

TEST_F(SealedBoxTest, RoundTripOfANodeKey) {
    AsymmetricKeyPair recipient = backend.generateX25519KeyPair();
    const Bytes nodeKey = backend.randomBytes(32);
    const Bytes ad = Aad::grant("cred", "node");
    const Bytes box = SealedBox::seal(ad, backend, nodeKey, recipient.publicKey);
    // The 32-byte key plus 72 bytes of overhead makes 104.
    EXPECT_EQ(box.size(), 104u);
    EXPECT_EQ(SealedBox::open(ad, backend, recipient, box), nodeKey);
    // Opening borrows the recipient's key pair and must leave it usable for the next box.
    EXPECT_FALSE(recipient.privateKey.destroyed());
}

TEST_F(SealedBoxTest, FailureTable) {
    AsymmetricKeyPair recipient = backend.generateX25519KeyPair();
    AsymmetricKeyPair stranger = backend.generateX25519KeyPair();
    const Bytes ad = Aad::grant("cred", "node");
    const Bytes box = SealedBox::seal(ad, backend, toBytes("payload"), recipient.publicKey);

    // With 72 bytes of overhead, 71 is one short of the smallest possible box. Short input has to
    // give the same exception as a failed authentication.
    for (std::size_t n : {0u, 32u, 33u, 71u}) {
        EXPECT_THROW(SealedBox::open(ad, backend, recipient, Bytes(n, 7)), DecryptionFailure) << n;
    }
    EXPECT_THROW(SealedBox::open(ad, backend, stranger, box), DecryptionFailure);
    EXPECT_THROW(SealedBox::open(Aad::grant("cred", "other"), backend, recipient, box), DecryptionFailure);
    // Changes one bit near the front, one further in and one in the last byte; the 7-byte payload
    // makes a box of 79 bytes, so the last index is 78.
    for (std::size_t i : {std::size_t{0}, std::size_t{40}, box.size() - 1}) {
        Bytes bad = box;
        bad[i] ^= 0x80;
        EXPECT_THROW(SealedBox::open(ad, backend, recipient, bad), DecryptionFailure) << i;
    }
    try {
        // A public key of the wrong length is a caller's mistake, so it gets its own exception
        // type and text.
        SealedBox::seal(ad, backend, toBytes("x"), Bytes(31));
        FAIL();
    } catch (const InvalidParametersError& e) {
        EXPECT_STREQ(e.what(), "recipient public key must be 32 bytes");
    }
}

}  // namespace
}  // namespace ostrel::crypto
