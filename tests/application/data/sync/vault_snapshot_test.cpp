/*
 * Checks that a VaultSnapshot survives being written with toBytes and read back with fromBytes,
 * and that the JSON text in between has the expected shape. The tests share one fixture: it is
 * serialized, then either compared field by field after reading or edited as text to see which
 * changes the reader refuses. Key order, omitted optional members, base64 values and error types
 * are all pinned here, so a change to the wire format shows up as a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "application/data/sync/vault_snapshot.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {
namespace {

// The tests below search for literal JSON built from these values, so changing one means changing
// the matching text: Bytes{1, 2, 3} appears as "AQID", and updatedAt 77 as ,"u":77.
VaultSnapshot sample() {
    VaultSnapshot s;
    s.header.vaultId = "0123456789abcdef0123456789abcdef";
    s.header.salt = Bytes(16, 7);
    s.header.createdAt = 1234;
    s.header.authorityPublicKey = Bytes(32, 9);
    // The first identity leaves both post-quantum members unset and the second sets both, so one
    // round trip covers the absent and the present form.
    s.identities = {{.id = "i1", .publicKey = Bytes(32, 1)},
                    {.id = "i2", .publicKey = Bytes(32, 2), .pqPublicKey = Bytes{3}, .sealedPqSecret = Bytes{4}}};
    crypto::UnlockMethod m;
    m.id = "m1";
    m.identityId = "i1";
    m.wrappedPayload = {5, 6};
    m.updatedAt = 77;
    s.methods = {m};
    crypto::GrantRecord content{.credentialId = "i1", .nodeId = "n1", .kind = crypto::GrantKind::content,
                                .sealedMeta = {1}, .sealedKey = Bytes{2}, .updatedAt = 5};
    // The quote in the node id forces JSON escaping (n\"1 in the text), and version 2 makes this
    // record write the "gv" member.
    crypto::GrantRecord structural{.credentialId = "i2", .nodeId = "n\"1", .kind = crypto::GrantKind::structural,
                                   .version = 2, .sealedMeta = {3}, .updatedAt = 6};
    s.grants = {content, structural};
    // The second node has an empty payload, which must be written as "p":"" and read back as
    // empty, not dropped.
    s.nodes = {{"n1", {1, 2, 3}}, {"n\"1", {}}};
    s.history = {{"h1", {8}}};
    s.membership = Bytes{1, 2};
    s.deleted = {{.kind = "n", .id = "gone", .at = 3}};
    return s;
}

// Compares member by member so that a failure names the part that differs. The members secret and
// withHeader are not compared here; tests that need them check them separately.
void expectSame(const VaultSnapshot& a, const VaultSnapshot& b) {
    EXPECT_EQ(a.header, b.header);
    EXPECT_EQ(a.identities, b.identities);
    EXPECT_EQ(a.methods, b.methods);
    EXPECT_EQ(a.grants, b.grants);
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_EQ(a.history, b.history);
    EXPECT_EQ(a.membership, b.membership);
    EXPECT_EQ(a.deleted, b.deleted);
    EXPECT_EQ(a.more, b.more);
}

TEST(VaultSnapshotTest, RoundTripAndKeyOrder) {
    const VaultSnapshot s = sample();
    const Bytes bytes = s.toBytes();
    expectSame(VaultSnapshot::fromBytes(bytes), s);
    const std::string text = toText(bytes);
    // Position 0 means that the header comes first in the document and the id first within the
    // header.
    EXPECT_EQ(text.find("{\"header\":{\"id\":"), 0u);
    EXPECT_LT(text.find("\"membership\""), text.find("\"identities\""));
    EXPECT_LT(text.find("\"nodes\""), text.find("\"history\""));
    // Version 1 and structural grants leave "gv" and "sk" out; absent members are not null.
    EXPECT_NE(text.find(R"({"cid":"i1","nid":"n1","k":"content","sm":"AQ==","sk":"Ag==","u":5})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("u":6,"gv":2})"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    // Without a secret set, the word must not appear anywhere, which also rules out any lower-case
    // key containing it.
    EXPECT_EQ(text.find("secret"), std::string::npos);

    VaultSnapshot withSecret = sample();
    withSecret.secret = crypto::SecureBytes::copyOf(Bytes(32, 0xAB));
    withSecret.more = true;
    const VaultSnapshot read = VaultSnapshot::fromBytes(withSecret.toBytes());
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(read.secret);
    EXPECT_EQ(Bytes(read.secret->bytes().begin(), read.secret->bytes().end()), Bytes(32, 0xAB));
    EXPECT_TRUE(read.more);
}

// A sync diff to a peer that reads them leaves an unchanged header out: only a reader that
// allows it takes such a document, and what it holds besides survives unchanged.
TEST(VaultSnapshotTest, ADiffWithoutItsHeaderIsReadOnlyWhereThatIsAllowed) {
    for (bool withMembership : {true, false}) {
        VaultSnapshot s = sample();
        s.withHeader = false;
        if (!withMembership) s.membership.reset();
        const Bytes bytes = s.toBytes();
        const std::string text = toText(bytes);
        EXPECT_EQ(text.find("header"), std::string::npos);
        // With no header, the next member present opens the object: membership if set, otherwise
        // identities, with no leading comma or null.
        EXPECT_EQ(text.find(withMembership ? "{\"membership\":" : "{\"identities\":"), 0u) << text;
        EXPECT_THROW(VaultSnapshot::fromBytes(bytes), crypto::MalformedRecordError);
        const VaultSnapshot read = VaultSnapshot::fromBytes(bytes, true);
        EXPECT_FALSE(read.withHeader);
        // The document carried no header, so the expected one is taken from the result; the
        // comparison then covers the remaining members.
        s.header = read.header;
        expectSame(read, s);
    }
    // A document with its header reads the same either way.
    const Bytes whole = sample().toBytes();
    EXPECT_TRUE(VaultSnapshot::fromBytes(whole, true).withHeader);
    expectSame(VaultSnapshot::fromBytes(whole, true), sample());
}

TEST(VaultSnapshotTest, StrictWhereTheExchangeDependsOnIt) {
    const std::string good = toText(sample().toBytes());
    // Edits the first match in a fresh copy of the good text, so cases stay independent. The
    // EXPECT catches a pattern that no longer matches the serialized form, which would otherwise
    // leave a case testing nothing.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        bool ok;
    };
    // Each case makes one change to a valid document or supplies a broken one. "AQI" fails as
    // base64 because its padding is missing, and byte 0xFF cannot occur in UTF-8.
    const std::vector<Case> cases = {
        {"no history", replaced(R"(,"history":[{"id":"h1","s":"CA=="}])", ""), true},
        {"no nodes", replaced(R"(,"nodes":[{"id":"n1","p":"AQID"},{"id":"n\"1","p":""}])", ""), false},
        {"no header id", replaced(R"("id":"0123456789abcdef0123456789abcdef",)", ""), false},
        {"mem as text", replaced(R"("mem":19456)", R"("mem":"19456")"), false},
        {"node id missing", replaced(R"({"id":"n1","p":"AQID"})", R"({"p":"AQID"})"), false},
        {"bad base64", replaced(R"("p":"AQID")", R"("p":"AQI")"), false},
        {"unknown grant kind", replaced(R"("k":"content")", R"("k":"owner")"), false},
        {"no sk is fine", replaced(R"(,"sk":"Ag==")", ""), true},
        {"method without u", replaced(R"(,"u":77)", ""), true},
        {"identity without pk", replaced(R"(,"pk":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=")", ""), false},
        {"not an object", "[1]", false},
        {"too deep", R"({"header":[[[[[1]]]]]})", false},
        {"bad utf-8", std::string("{\"header\":\"\xFF\"}"), false},
    };
    for (const Case& c : cases) {
        bool ok = true;
        try {
            // Any standard exception counts as a refusal here; the checks after the loop pin
            // particular types.
            VaultSnapshot::fromBytes(toBytes(c.text));
        } catch (const std::exception&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    // Well-formed JSON with too little memory cost must raise InvalidParametersError, not the
    // malformed-record error; any other exception escapes and fails the test.
    try {
        VaultSnapshot::fromBytes(toBytes(replaced(R"("mem":19456)", R"("mem":8192)")));
        ADD_FAILURE() << "weak Argon2id memory accepted";
    } catch (const crypto::InvalidParametersError&) {
    }
    // The table already requires this input to be refused; this block pins the message, including
    // the quoted kind.
    try {
        VaultSnapshot::fromBytes(toBytes(replaced(R"("k":"content")", R"("k":"owner")")));
    } catch (const crypto::MalformedRecordError& error) {
        EXPECT_STREQ(error.what(), "unknown grant kind \"owner\"");
    }
    // One byte over the limit.
    EXPECT_THROW(VaultSnapshot::fromBytes(Bytes(VaultSnapshot::kMaxBytes + 1, ' ')), crypto::MalformedRecordError);
}

}  // namespace
}  // namespace ostrel
