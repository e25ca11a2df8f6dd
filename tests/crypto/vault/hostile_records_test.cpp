/*
 * Builds records that are correctly encrypted but hold JSON nested 100,000 levels deep, and checks
 * that each way of reading or writing them ends in MalformedRecordError. Node payloads, unlock
 * methods and grant metadata are each sealed with the right key, so decryption succeeds and the
 * depth check is what has to stop them. A second test walks the border of the limit from both
 * sides.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/common/json_reader.h"
#include "crypto/model/aad.h"
#include "crypto/model/blob_padding.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/primitives/sealed_box.h"
#include "crypto/vault/vault_crypto.h"
#include "fake_hardware_secret.h"

namespace ostrel::crypto {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kNow = 1700000000000;

// nested(2) gives "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Anyone holding a record's key can sync it to every device of the account: a record
// nested far beyond anything this program writes (100,000 levels in 200 KB, one padding
// bucket) must be refused with a clear error each time it is read, never crash the reader.
class HostileRecordsTest : public ::testing::Test {
protected:
    VaultHeader header() const { return test::testHeader(kNow); }

    NodeRecord sealedNode(const std::string& json) {
        // Padded, encrypted and bound to the id "node" like a real record, so that only the JSON
        // inside is at fault.
        return NodeRecord{"node", backend.aeadEncrypt(BlobPadding::pad(toBytes(json)), nodeKey, Aad::node("node"))};
    }

    static std::string nodeWithField(const std::string& value) {
        return R"({"n":"x","t":"secret","f":[{"v":)" + value + "}]}";
    }

    DefaultCryptoBackend backend;
    test::FakeHardwareSecret hardware;
    VaultCrypto crypto{backend, hardware, [] { return kNow; }};
    // Drawn from crypto while the fixture is being built. Members are initialised in the order
    // they are declared, so this has to stay below crypto, and crypto below backend and hardware.
    SecureBytes nodeKey = crypto.newNodeKey();
    const std::string deep = nested(100000);
};

TEST_F(HostileRecordsTest, DeepNestingIsAClearErrorNeverACrash) {
    BuiltIdentity built = crypto.createIdentity(header(), IdentityRequest{}, PasswordSecret("pw"));
    // With the session's key the test can seal an unlock method of its own, which opens under the
    // right password and so gets as far as the parser.
    const SecureBytes kek = built.session.exportKek();
    const UnlockMethod hostileMethod{
        "m2", built.identity.id, MethodKind::password,
        backend.aeadEncrypt(BlobPadding::pad(toBytes(R"({"r":"unlock","m":true,"l":)" + deep + R"(,"c":1,"sk":"AA=="})")),
                            kek, Aad::method("m2")),
        0};
    // Starts from a genuine grant and swaps only its metadata, sealed to the identity's own public
    // key so that the session can open it.
    GrantRecord hostileGrant = crypto.grantNode(built.identity, GrantMeta{}, "node");
    hostileGrant.sealedMeta = SealedBox::seal(Aad::grantMeta(built.identity.id, "node"), backend,
                                              toBytes(R"({"p":"","n":"x","t":"folder","o":)" + deep + "}"),
                                              built.identity.publicKey);
    NodePayload resealed;
    resealed.name = "x";
    resealed.fields.push_back(SecureJson::parse(R"({"v":)" + deep + "}"));  // moved in: a copy would recurse

    struct Case {
        const char* record;
        std::function<void()> read;
    };
    // The JSON arrives by different routes: as encrypted text, as plain bytes, as a tree parsed
    // elsewhere and as a tree about to be written. A limit kept only in the text parser would miss
    // the trees.
    const Case cases[] = {
        {"node payload, opened", [&] { crypto.openNode(nodeKey, sealedNode(nodeWithField(deep))); }},
        {"node payload, already parsed", [&] { NodePayload::fromJson(Json::parse(nodeWithField(deep))); }},
        {"node payload, sealed again", [&] { crypto.sealNode("node", nodeKey, resealed); }},
        {"identity payload, unlocked",
         [&] {
             crypto.unlock(header(), std::vector<Identity>{built.identity}, std::vector<UnlockMethod>{hostileMethod},
                           PasswordSecret("pw"));
         }},
        {"grant metadata, opened", [&] { built.session.openGrantMeta(hostileGrant); }},
        {"grant metadata, decoded",
         [&] { GrantMeta::decode(toBytes(R"({"p":"","n":)" + deep + R"(,"t":"folder"})")); }},
    };
    for (const Case& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.record << ": no error";
        } catch (const MalformedRecordError& e) {
            // The exact text tells the depth check apart from other reasons to call a record
            // malformed.
            EXPECT_STREQ(e.what(), "JSON nests deeper than 16 levels") << c.record;
        }
    }
}

TEST_F(HostileRecordsTest, NestingUpToTheLimitStillOpens) {
    // payload → "f" → field object → 13 levels of lists: 16 in all.
    const NodePayload opened = crypto.openNode(nodeKey, sealedNode(nodeWithField(nested(kMaxJsonDepth - 3))));
    ASSERT_EQ(opened.fields.size(), 1u);
    // Writing allows the same depth as reading, so a record that opens can also be saved again.
    EXPECT_NO_THROW(crypto.sealNode("node", nodeKey, opened));
    // One list more makes 3 + 14 = 17 levels, the first depth that is refused.
    EXPECT_THROW(crypto.openNode(nodeKey, sealedNode(nodeWithField(nested(kMaxJsonDepth - 2)))), MalformedRecordError);
}

}  // namespace
}  // namespace ostrel::crypto
