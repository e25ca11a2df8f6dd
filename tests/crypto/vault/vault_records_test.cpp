/*
 * Pins the stored JSON form of the vault records: key order, which keys are left out, which wrong
 * values are read as defaults and which are refused, and by which exception. The enum names and
 * the Base64 coding used by the records are tested alongside. One helper writes a record, reads it
 * back and writes it again; another demands a certain error text. Where a record also has a secure
 * writer, its output is compared byte for byte with the ordinary one. The tests share only
 * constants and helper functions, so they do not depend on each other's order.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <limits>
#include <string>

#include "crypto/primitives/crypto_errors.h"
#include "crypto/common/base64.h"
#include "crypto/vault/child_ref.h"
#include "crypto/vault/grant_meta.h"
#include "crypto/vault/identity_payload.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/unlock_method.h"
#include "crypto/vault/vault_enums.h"
#include "crypto/vault/vault_header.h"

namespace ostrel::crypto {
namespace {

using Json = nlohmann::ordered_json;

// Text that a careless encoder would mangle: non-ASCII, quotes, backslash, controls.
const std::string kAwkward = std::string("Zürich \"ß\" \\ 日本 🔐 \x01\x1f\t\n\r ") + '\x7f' + " end";

// Reads our own compact output and writes it again: the bytes must not move.
template <typename Record>
void expectByteExactRoundTrip(const Record& record) {
    // Comparing text instead of records also catches a changed key order or number format. A field
    // that toJson() never writes would go unnoticed, so other tests compare whole records or fixed
    // text as well.
    const std::string first = record.toJson().dump();
    const std::string second = Record::fromJson(Json::parse(first)).toJson().dump();
    EXPECT_EQ(first, second);
}

// The read must fail with exactly this MalformedRecordError text.
void expectMalformed(const std::function<void()>& read, const std::string& message) {
    try {
        read();
        // Reached only if the read returns normally. An exception of another type is not caught
        // here and fails the test through GoogleTest itself.
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const MalformedRecordError& e) {
        // The expected side is a std::string, so this compares the characters and not two
        // pointers.
        EXPECT_EQ(e.what(), message);
    }
}

// Sets each optional part of the payload and uses values at the edge of their range, so that a key
// lost on the way or a narrowed number shows up.
NodePayload fullPayload() {
    NodePayload p;
    p.name = kAwkward;
    p.type = NodeType::folder;
    p.description = "desc " + kAwkward;
    // Carries a NUL inside a string, which a writer working with C strings would cut short, nested
    // keys in the order b, a that must not be sorted, and 18446744073709551615, which fits only an
    // unsigned 64-bit number.
    p.fields = {Json::parse(R"({"k":"password","v":"s3cr\u0000t","x":[1,2.5,-3,null,true],"nested":{"b":1,"a":2}})"),
                Json::parse(R"({"z":1,"a":18446744073709551615})")};
    // The first child sets all its optional values; the second leaves them at their defaults, so
    // its JSON shrinks to id, n and t.
    p.children = {ChildRef{"c1", "child \u00e9", NodeType::secret, "vpn_key", 17, 42},
                  ChildRef{"c2", "plain", NodeType::folder, "", std::nullopt, 0}};
    // The two ends of the signed 64-bit range, which a detour through a double could not carry
    // exactly.
    p.updatedAt = std::numeric_limits<std::int64_t>::max();
    p.createdAt = std::numeric_limits<std::int64_t>::min();
    p.history = {Json::parse(R"({"t":1,"a":"created"})")};
    // Given as b, a but held in a std::map, which sorts by key, so the JSON reads {"a":-1,"b":2}.
    p.childTombstones = {{"b", 2}, {"a", -1}};
    p.registry = "";
    // Zero is a set value here and not the absence of one: the key a still appears in the expected
    // key list.
    p.archivedAt = 0;
    return p;
}

// There are two spellings: fromName() takes the bare name, while toString() puts the type in
// front, as in "GrantKind.content".
TEST(VaultEnums, NamesAndStrictFromName) {
    EXPECT_EQ(fromName<NodeType>("folder"), NodeType::folder);
    EXPECT_EQ(fromName<NodeType>("secret"), NodeType::secret);
    EXPECT_EQ(fromName<GrantKind>("structural"), GrantKind::structural);
    EXPECT_EQ(fromName<IdentityRole>("decoy"), IdentityRole::decoy);
    EXPECT_EQ(toString(GrantKind::content), "GrantKind.content");
    EXPECT_EQ(toString(IdentityRole::duress), "IdentityRole.duress");
    EXPECT_EQ(toString(MethodKind::pin), "MethodKind.pin");
    EXPECT_EQ(nameOf(MethodKind::biometric), "biometric");

    // Names must match exactly: another letter case, an empty name and a trailing space are
    // refused. "master" is no role, since that property is a separate flag.
    expectMalformed([] { fromName<NodeType>("Folder"); }, "unknown node type \"Folder\"");
    expectMalformed([] { fromName<NodeType>(""); }, "unknown node type \"\"");
    expectMalformed([] { fromName<GrantKind>("content "); }, "unknown grant kind \"content \"");
    expectMalformed([] { fromName<IdentityRole>("master"); }, "unknown identity role \"master\"");
}

TEST(Base64, StandardPaddedAndStrict) {
    // Lengths 0 to 6 cover each remainder of a division by three twice: "f" ends in two padding
    // signs, "fo" in one, "foo" in none.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(toBase64(toBytes(plain)), encoded);
        EXPECT_EQ(fromBase64(encoded), toBytes(plain));
    }
    // The 16 bits split into 111110, 111111 and 1111 filled up with 00, that is 62, 63 and 60,
    // which are the letters +, / and 8. So both letters that differ from the URL-safe alphabet
    // occur.
    EXPECT_EQ(toBase64(Bytes{0xfb, 0xff}), "+/8=");
    // Missing or partial padding, whitespace, foreign letters, the URL-safe alphabet and padding
    // in the middle are refused. "Zh==" has only valid letters, but h is 33, binary 100001, and
    // its last four bits belong to no byte and must be zero.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zg==\n", " Zg==", "Zm9v!", "-_8=", "Zg==Zg=="}) {
        EXPECT_THROW(fromBase64(bad), std::invalid_argument) << bad;
    }
}

// The URL-safe form against libsodium's own variants, at every length around the wide
// steps and over every value of a byte in each position of a group.
TEST(Base64, UrlSafeWithAndWithoutPaddingAsLibsodiumWritesIt) {
    // libsodium has to be initialised before use; sodium_init() returns 1 if that has already
    // happened, so only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    const auto sodium = [](const Bytes& bytes, int variant) {
        // The length reported by libsodium includes the terminating NUL, which the resize below
        // cuts off again.
        std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
        text.resize(text.size() - 1);
        return text;
    };
    // Length 0 is included, where the expected text is empty and the pointer handed to libsodium
    // may be null.
    for (std::size_t n = 0; n <= 40; ++n) {
        for (int fill = 0; fill < 256; fill += 5) {
            Bytes bytes(n);
            // The cast keeps the value modulo 256: with fill 255 and i = 1 the sum is 352 and the
            // byte becomes 96.
            for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(fill + 97 * i);
            SCOPED_TRACE(testing::Message() << n << " bytes from " << fill);
            EXPECT_EQ(toBase64Url(bytes, Base64Padding::kept), sodium(bytes, sodium_base64_VARIANT_URLSAFE));
            EXPECT_EQ(toBase64Url(bytes, Base64Padding::dropped),
                      sodium(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
            // Starts with a letter already in place, to show that the function appends and does
            // not overwrite.
            SecureString secret = "x";
            appendBase64Url(secret, bytes, Base64Padding::dropped);
            EXPECT_EQ(std::string(secret.begin(), secret.end()),
                      "x" + sodium(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
        }
    }
    // The same bytes as in the standard test, so 62 and 63 now appear as - and _.
    EXPECT_EQ(toBase64Url(Bytes{0xfb, 0xff}, Base64Padding::kept), "-_8=");
    EXPECT_EQ(toBase64Url(Bytes{0xfb, 0xff}, Base64Padding::dropped), "-_8");
}

TEST(Base64, RefusesEveryByteOutsideTheAlphabet) {
    // Exactly the 64 letters of the alphabet complete "Zm9" to a valid text: no byte from
    // 0x80 up may pass for one of them.
    std::string accepted;
    // Tries each byte as the last character of the group and collects those that pass, so the
    // result comes out in byte order.
    for (int byte = 0; byte < 256; ++byte) {
        try {
            fromBase64(std::string("Zm9") + static_cast<char>(byte));
            accepted += static_cast<char>(byte);
        } catch (const std::invalid_argument&) {
        }
    }
    // The padding sign is missing for a reason of its own: 9 stands for 61, binary 111101, and
    // before a single = its last two bits would have to be zero.
    EXPECT_EQ(accepted, "+/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Bytes from 0x80 up at the start, in the middle and at the end of text that is otherwise
    // mostly valid, as a lookup with a signed char might mishandle them.
    for (const char* bad : {"Zm9v\x80", "\xff\xff\xff\xff", "Zm\xc3\xa9v", "\xe2\x80\x8bZg==", "Zg\xef\xbc\x9d="}) {
        EXPECT_THROW(fromBase64(bad), std::invalid_argument) << bad;
        // Filled beforehand to show that a refused append leaves the target exactly as it was,
        // with no partly decoded bytes.
        Bytes out{1, 2};
        EXPECT_THROW(appendFromBase64(out, bad), std::invalid_argument);
        EXPECT_EQ(out, (Bytes{1, 2}));
    }
}

TEST(NodePayload, FullPayloadKeyOrderAndByteExactRoundTrip) {
    const NodePayload p = fullPayload();
    const Json j = p.toJson();
    std::string keys;
    // Joins the keys in the order they were written; ordered_json keeps that order, while the
    // default json type would sort them.
    for (const auto& [key, value] : j.items()) keys += key + ",";
    EXPECT_EQ(keys, "n,t,d,f,c,u,ca,h,ct,r,a,");
    EXPECT_EQ(j["ct"].dump(), R"({"a":-1,"b":2})");
    EXPECT_EQ(j["c"].dump(),
              R"([{"id":"c1","n":"child é","t":"secret","ic":"vpn_key","a":17,"u":42},{"id":"c2","n":"plain","t":"folder"}])");
    expectByteExactRoundTrip(p);
    // What is sealed is written from memory that zeroes itself, byte for byte the same.
    EXPECT_EQ(p.toSecureJson().dump(), std::string_view(j.dump()));
    // Compares the records themselves, which also catches a value that is written but read back
    // wrongly.
    EXPECT_EQ(NodePayload::fromJson(Json::parse(j.dump())), p);
}

TEST(NodePayload, MinimalPayloadHasOnlyNameTypeAndStamp) {
    NodePayload p;
    p.name = "x";
    p.type = NodeType::secret;
    // The stamp u is written even when it is 0, whereas unset optional values and empty lists
    // leave no key.
    EXPECT_EQ(p.toJson().dump(), R"({"n":"x","t":"secret","u":0})");
    expectByteExactRoundTrip(p);
}

TEST(NodePayload, LenientAndStrictReads) {
    struct Case {
        const char* json;
        std::function<void(const NodePayload&)> check;
    };
    // A wrong type here means the default, not an error. The string "12" and the floating-point
    // 12.0 both read as 0, and so does 9223372036854775808, one above the signed maximum, while
    // 9223372036854775807 in the same row is kept.
    const Case lenient[] = {
        {R"({"n":"x","t":"secret","u":"12"})", [](const NodePayload& p) { EXPECT_EQ(p.updatedAt, 0); }},
        {R"({"n":"x","t":"secret","u":12.0,"ca":1e3})",
         [](const NodePayload& p) { EXPECT_EQ(p.updatedAt, 0); EXPECT_EQ(p.createdAt, 0); }},
        // Beyond signed 64 bits is no integer.
        {R"({"n":"x","t":"secret","u":9223372036854775808,"a":9223372036854775807})",
         [](const NodePayload& p) {
             EXPECT_EQ(p.updatedAt, 0);
             EXPECT_EQ(p.archivedAt, std::numeric_limits<std::int64_t>::max());
         }},
        {R"({"n":"x","t":"secret","u":-9223372036854775808})",
         [](const NodePayload& p) { EXPECT_EQ(p.updatedAt, std::numeric_limits<std::int64_t>::min()); }},
        {R"({"n":"x","t":"secret","a":"x"})", [](const NodePayload& p) { EXPECT_FALSE(p.archivedAt); }},
        {R"({"n":"x","t":"secret","ct":{"a":1,"b":"2","c":3,"d":null}})",
         [](const NodePayload& p) {
             // Bad entries are dropped one by one: b is a string and d is null, so only a and c
             // remain.
             EXPECT_EQ(p.childTombstones, (std::map<std::string, std::int64_t>{{"a", 1}, {"c", 3}}));
         }},
        {R"({"n":"x","t":"secret","ct":[1],"f":{"a":1},"c":"x","h":5})",
         [](const NodePayload& p) {
             // A container of the wrong kind reads as empty as a whole.
             EXPECT_TRUE(p.childTombstones.empty());
             EXPECT_TRUE(p.fields.empty());
             EXPECT_TRUE(p.children.empty());
             EXPECT_TRUE(p.history.empty());
         }},
        {R"({"u":5,"t":"folder","extra":1,"n":"x","d":null})",
         [](const NodePayload& p) {
             // Key order does not matter on reading, an unknown key is ignored, and null counts as
             // absent.
             EXPECT_EQ(p.updatedAt, 5);
             EXPECT_EQ(p.type, NodeType::folder);
             EXPECT_FALSE(p.description);
         }},
    };
    for (const auto& c : lenient) {
        SCOPED_TRACE(c.json);
        c.check(NodePayload::fromJson(Json::parse(c.json)));
    }

    // Name and type are the required part, and a missing or mistyped one gives the general
    // message. An unknown type name or a broken child keeps the more specific message of the inner
    // reader.
    const std::pair<const char*, const char*> malformed[] = {
        {R"({"t":"secret"})", "malformed node payload"},
        {R"({"n":1,"t":"secret"})", "malformed node payload"},
        {R"({"n":"x"})", "malformed node payload"},
        {R"([1])", "malformed node payload"},
        {R"({"n":"x","t":"Folder"})", "unknown node type \"Folder\""},
        {R"({"n":"x","t":"folder","c":[{"id":"a","n":"b"}]})", "malformed child reference"},
    };
    for (const auto& [text, message] : malformed) {
        SCOPED_TRACE(text);
        expectMalformed([json = text] { NodePayload::fromJson(Json::parse(json)); }, message);
    }
    // Leniency ends inside the containers: "f" as an object was read as empty above, but an array
    // with one wrong element throws. It is the library's type_error, as it is for a mistyped d or
    // r.
    for (const char* text : {R"({"n":"x","t":"secret","d":5})", R"({"n":"x","t":"secret","r":true})",
                             R"({"n":"x","t":"secret","f":[{"a":1},2]})", R"({"n":"x","t":"secret","h":["x"]})",
                             R"({"n":"x","t":"folder","c":[[]]})"}) {
        EXPECT_THROW(NodePayload::fromJson(Json::parse(text)), Json::type_error) << text;
    }
}

TEST(NodePayload, CopyWithKeepsAbsentAndClearsArchive) {
    const NodePayload p = fullPayload();
    // Fields not named in the argument keep their value, so an empty argument gives an equal
    // record.
    EXPECT_EQ(p.copyWith({}), p);

    const NodePayload renamed = p.copyWith({.name = "new", .updatedAt = 7});
    EXPECT_EQ(renamed.name, "new");
    EXPECT_EQ(renamed.updatedAt, 7);
    // Putting the two old values back restores equality, which proves that nothing else was
    // changed by the first copy.
    EXPECT_EQ(renamed.copyWith({.name = p.name, .updatedAt = p.updatedAt}), p);

    // The clearing flag wins over a new value given in the same call. A flag is needed because
    // leaving archivedAt out already means that it is kept.
    EXPECT_FALSE(p.copyWith({.archivedAt = 9, .clearArchivedAt = true}).archivedAt);
    EXPECT_EQ(p.copyWith({.archivedAt = 9}).archivedAt, 9);
    // An empty container counts as a given value and clears the field, unlike one that is left
    // out. Designated initialisers must follow the declaration order of the members, so these
    // lines cannot be rearranged freely.
    const NodePayload emptied = p.copyWith({.childTombstones = std::map<std::string, std::int64_t>{},
                                            .children = std::vector<ChildRef>{},
                                            .fields = std::vector<SecureJson>{},
                                            .history = std::vector<SecureJson>{}});
    EXPECT_TRUE(emptied.children.empty() && emptied.fields.empty() && emptied.history.empty());
    EXPECT_TRUE(emptied.childTombstones.empty());
    EXPECT_EQ(emptied.createdAt, p.createdAt);
}

TEST(ChildRef, WrittenKeysAndLenientReads) {
    // Icon, archive stamp and update stamp are at their defaults here and must leave no key in the
    // JSON.
    const ChildRef bare{"id1", "n", NodeType::secret, "", std::nullopt, 0};
    EXPECT_EQ(bare.toJson().dump(), R"({"id":"id1","n":"n","t":"secret"})");
    expectByteExactRoundTrip(bare);
    expectByteExactRoundTrip(ChildRef{"i", kAwkward, NodeType::folder, kAwkward, -5, -6});

    // The three optional keys all have the wrong type and fall back to their defaults, where a
    // wrong id, n or t is an error.
    const ChildRef lenient = ChildRef::fromJson(Json::parse(R"({"id":"i","n":"n","t":"folder","ic":3,"a":"x","u":"1"})"));
    EXPECT_EQ(lenient, (ChildRef{"i", "n", NodeType::folder, "", std::nullopt, 0}));
    for (const char* text : {R"({"n":"n","t":"folder"})", R"({"id":1,"n":"n","t":"folder"})", R"({"id":"i","n":"n"})"}) {
        expectMalformed([text] { ChildRef::fromJson(Json::parse(text)); }, "malformed child reference");
    }
}

TEST(GrantMeta, OrderKeyEncodeAndDecode) {
    // Order 0 is not written, and a missing o reads as 0, so the short form survives the way there
    // and back.
    const GrantMeta zero{"", "x", NodeType::folder, 0};
    EXPECT_EQ(zero.toJson().dump(), R"({"p":"","n":"x","t":"folder"})");
    EXPECT_EQ(GrantMeta::fromJson(Json::parse(R"({"p":"","n":"x","t":"folder"})")), zero);
    const GrantMeta ordered{"parent", kAwkward, NodeType::secret, -3};
    // Only the first 14 characters are compared, up to the comma after the parent; the awkward
    // name that follows is left to the round trip.
    EXPECT_EQ(ordered.toJson().dump().substr(0, 14), R"({"p":"parent",)");
    expectByteExactRoundTrip(ordered);
    EXPECT_EQ(GrantMeta::decode(ordered.encode()), ordered);
    EXPECT_EQ(ordered.encode(), GrantMeta::decode(ordered.encode()).encode());
    // The order is a string here and reads as 0 instead of 2; the keys may come in any order.
    EXPECT_EQ(GrantMeta::fromJson(Json::parse(R"({"t":"secret","o":"2","n":"a","p":"b"})")),
              (GrantMeta{"b", "a", NodeType::secret, 0}));

    // decode() lets the library's exceptions through: type_error for JSON that is not an object,
    // parse_error for text that ends too early or holds a byte such as 0xff that is not valid
    // UTF-8.
    EXPECT_THROW(GrantMeta::decode(toBytes("[1]")), Json::type_error);
    EXPECT_THROW(GrantMeta::decode(Bytes{'{', '"', 'p', '"', ':', '"', 0xff, '"', '}'}), Json::parse_error);
    EXPECT_THROW(GrantMeta::decode(toBytes("{")), Json::parse_error);
    for (const char* text : {R"({"n":"x","t":"folder"})", R"({"p":"","n":null,"t":"folder"})", R"({"p":"","n":"x"})"}) {
        expectMalformed([text] { GrantMeta::fromJson(Json::parse(text)); }, "malformed grant metadata");
    }
}

TEST(IdentityPayload, RoundTripAndStrictRead) {
    IdentityPayload p;
    p.role = IdentityRole::duress;
    p.isMaster = true;
    p.label = kAwkward;
    p.createdAt = 1700000000123;
    p.secretKey = SecureBytes::copyOf(Bytes(32, 0xab));
    const std::string json = p.toJson().dump();
    // With no icon set, the key i must be missing altogether.
    EXPECT_EQ(json.find("\"i\""), std::string::npos);
    // These 27 characters fix the order of role, master flag and label; the label itself is
    // covered by the round trip.
    EXPECT_EQ(json.substr(0, 27), R"({"r":"duress","m":true,"l":)");
    expectByteExactRoundTrip(p);
    p.icon = "fingerprint";
    expectByteExactRoundTrip(p);
    EXPECT_EQ(p.toSecureJson().dump(), std::string_view(p.toJson().dump()));
    // The reader accepts the secure JSON form directly, so the secret key need not pass through an
    // ordinary JSON value.
    const IdentityPayload back = IdentityPayload::fromJson(p.toSecureJson());
    EXPECT_EQ(back.icon, "fingerprint");
    EXPECT_EQ(Bytes(back.secretKey.bytes().begin(), back.secretKey.bytes().end()), Bytes(32, 0xab));

    // The clone has its own secret key and outlives the destroyed original. Writing the original
    // afterwards throws instead of producing a record without a usable key.
    const IdentityPayload copy = p.clone();
    p.destroy();
    EXPECT_FALSE(copy.secretKey.destroyed());
    EXPECT_THROW(p.toJson(), KeyDestroyedError);

    // Stricter than the node payload: a creation time given as the string "1" is refused here and
    // not read as 0. The other rows have a number as master flag or lack the label, the role or
    // the secret key.
    for (const char* text : {R"({"r":"unlock","m":1,"l":"x","c":1,"sk":"AA=="})",
                             R"({"r":"unlock","m":true,"l":"x","c":"1","sk":"AA=="})",
                             R"({"r":"unlock","m":true,"c":1,"sk":"AA=="})",
                             R"({"m":true,"l":"x","c":1,"sk":"AA=="})",
                             R"({"r":"unlock","m":true,"l":"x","c":1})"}) {
        expectMalformed([text] { IdentityPayload::fromJson(Json::parse(text)); }, "malformed identity payload");
    }
    // Bad Base64 in the key raises the decoder's std::invalid_argument, not MalformedRecordError,
    // so callers meet two kinds of error.
    EXPECT_THROW(IdentityPayload::fromJson(Json::parse(R"({"r":"unlock","m":true,"l":"x","c":1,"sk":"A"})")),
                 std::invalid_argument);
    EXPECT_EQ(IdentityPayload::fromJson(Json::parse(R"({"r":"decoy","m":false,"l":"x","c":1,"sk":"","i":4})")).icon,
              "");
}

TEST(VaultHeader, RoundTripOptionalKeysAndWithAuthority) {
    VaultHeader h;
    h.vaultId = "0123456789abcdef0123456789abcdef";
    h.salt = Bytes(16, 7);
    h.createdAt = 1700000000000;
    // Version and kdf were not set above, so this text also pins their defaults. Changing one of
    // them alters what new headers contain and fails here.
    EXPECT_EQ(h.toJson().dump(),
              R"({"v":1,"id":"0123456789abcdef0123456789abcdef","salt":"BwcHBwcHBwcHBwcHBwcHBw==",)"
              R"("kdf":{"m":19456,"t":2,"p":1},"created":1700000000000})");
    expectByteExactRoundTrip(h);

    // Returns a changed copy; the next line checks that the original still has no authority key.
    const VaultHeader withAuth = h.withAuthority(Bytes(32, 1));
    EXPECT_FALSE(h.authorityPublicKey);
    EXPECT_EQ(withAuth.authorityPublicKey, Bytes(32, 1));
    VaultHeader pq = withAuth;
    pq.authorityPqPublicKey = Bytes{1, 2, 3};
    expectByteExactRoundTrip(pq);
    EXPECT_EQ(VaultHeader::fromJson(pq.toJson()), pq);
    // Replacing the authority key leaves the Pq key as it was.
    EXPECT_EQ(pq.withAuthority(Bytes(32, 2)).authorityPqPublicKey, pq.authorityPqPublicKey);

    // Missing and empty kdf parameters are both refused. Defaults are not filled in on reading,
    // since a key derived with other parameters would not open the vault.
    EXPECT_THROW(VaultHeader::fromJson(Json::parse(R"({"v":1,"id":"x","salt":"","created":1})")), MalformedRecordError);
    EXPECT_THROW(VaultHeader::fromJson(Json::parse(R"({"v":1,"id":"x","salt":"","kdf":{},"created":1})")),
                 MalformedRecordError);
}

TEST(UnlockMethod, CopyWithReplacesOnlyTheStamp) {
    const UnlockMethod m{"m", "i", MethodKind::pin, Bytes{1, 2}, 5};
    // Setting the old stamp again must give back an equal record, so the other fields cannot have
    // changed.
    const UnlockMethod later = m.copyWith(9);
    EXPECT_EQ(later.updatedAt, 9);
    EXPECT_EQ(later.copyWith(5), m);
}

}  // namespace
}  // namespace ostrel::crypto
