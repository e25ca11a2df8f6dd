/*
 * Checks one stored secret field from JSON to object and back, then the operations on the object
 * itself. Each input is parsed and read with fromJson, which resolves the kind to a shared
 * catalogue entry; toJson turns it back into compact text with a fixed key order. Copying, content
 * comparison, display and validation are tested on fields built directly. Display and validation
 * take their behaviour from the kind, so the expected texts here depend on the catalogue and its
 * validators.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/entities/secret_field.h"
#include "domain/keys/key_types.h"

namespace ostrel::domain {
namespace {

using Json = nlohmann::ordered_json;

TEST(SecretFieldTest, ReadsDefaultsAndIgnoresBadStampOrDeletionMark) {
    // One JSON text with everything fromJson should make of it; kind is the id after fallback, so
    // an unknown kind expects "other".
    struct Case {
        const char* json;
        std::string id, kind, value;
        std::optional<std::string> label, mediaId;
        std::int64_t updatedAt;
        bool deleted;
    };
    // The time under u must be an integer that fits a signed 64-bit value. So 1.5, the text "42"
    // and even 2.0 give 0, and 18446744073709551615 is too large and gives 0 as well, while
    // 9223372036854775807, the largest signed value, and -7 are kept. The flag under x needs a
    // real boolean: 1 and "true" leave it false. A null counts as a missing key, for text keys
    // too.
    const std::vector<Case> cases = {
        {R"({})", "", "other", "", std::nullopt, std::nullopt, 0, false},
        {R"({"i":"f1","k":"password","v":"hunter2","l":"Wi-Fi","m":"m1","u":42,"x":true})", "f1", "password",
         "hunter2", "Wi-Fi", "m1", 42, true},
        {R"({"i":"f1","k":"no_such_kind","v":"kept"})", "f1", "other", "kept", std::nullopt, std::nullopt, 0, false},
        {R"({"i":null,"k":null,"v":null,"l":null,"m":null,"u":null,"x":null})", "", "other", "", std::nullopt,
         std::nullopt, 0, false},
        {R"({"u":1.5,"x":"true"})", "", "other", "", std::nullopt, std::nullopt, 0, false},
        {R"({"u":"42","x":1})", "", "other", "", std::nullopt, std::nullopt, 0, false},
        {R"({"u":2.0,"x":false})", "", "other", "", std::nullopt, std::nullopt, 0, false},
        {R"({"u":-7})", "", "other", "", std::nullopt, std::nullopt, -7, false},
        {R"({"u":9223372036854775807})", "", "other", "", std::nullopt, std::nullopt, 9223372036854775807, false},
        {R"({"u":18446744073709551615})", "", "other", "", std::nullopt, std::nullopt, 0, false},
        {R"({"l":"","m":"","extra":[1,2]})", "", "other", "", "", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const SecretField f = SecretField::fromJson(Json::parse(c.json));
        EXPECT_EQ(f.id(), c.id);
        EXPECT_EQ(f.keyType().id, c.kind);
        // Comparing addresses shows that the field refers to the catalogue's own entry and not to
        // a copy of it.
        EXPECT_EQ(&f.keyType(), &KeyTypes::byId(c.kind));
        EXPECT_EQ(f.value(), c.value);
        EXPECT_EQ(f.label(), c.label);
        EXPECT_EQ(f.mediaId(), c.mediaId);
        EXPECT_EQ(f.updatedAt(), c.updatedAt);
        EXPECT_EQ(f.deleted(), c.deleted);
    }
}

// Only the time and the deletion mark forgive a wrong type. Text keys throw for anything but text
// or null, and a root that is not an object throws even when it is null.
TEST(SecretFieldTest, MistypedTextsAndNonObjectsAreTypeErrors) {
    for (const char* json : {R"({"i":1})", R"({"k":true})", R"({"v":123})", R"({"l":["a"]})", R"({"m":{}})",
                             R"({"i":"f","k":"pin","v":1.5})", R"([])", R"("field")", R"(null)", R"(7)"}) {
        EXPECT_THROW(SecretField::fromJson(Json::parse(json)), Json::type_error) << json;
    }
}

TEST(SecretFieldTest, WritesOnlyWhatIsSetInKeyOrder) {
    const SecretField plain("f1", KeyTypes::byId("password"), "pw");
    EXPECT_EQ(plain.toJson().dump(), R"({"i":"f1","k":"password","v":"pw"})");

    const SecretField full("f2", KeyTypes::byId("image"), "photo.jpg", "Front", "m9", 1234567890123, true);
    EXPECT_EQ(full.toJson().dump(),
              R"({"i":"f2","k":"image","v":"photo.jpg","l":"Front","m":"m9","u":1234567890123,"x":true})");

    // An unknown kind is written back as "other".
    const Json unknown = Json::parse(R"({"x":false,"v":"a","k":"future_kind","i":"f3","u":0})");
    // The input order does not matter, and x false and u 0 are dropped because they equal the
    // defaults. The original kind name is not kept, so reading and writing back loses it.
    EXPECT_EQ(SecretField::fromJson(unknown).toJson().dump(), R"({"i":"f3","k":"other","v":"a"})");

    const Json stored = full.toJson();
    EXPECT_EQ(SecretField::fromJson(stored).toJson(), stored);
}

TEST(SecretFieldTest, CopyWithReplacesOnlyWhatIsGiven) {
    const SecretField f("f1", KeyTypes::byId("file"), "doc.pdf", "Scan", "m1", 5);
    const SecretField same = f.copyWith({});
    EXPECT_EQ(same.toJson(), f.toJson());

    // The designated initializers must follow the declaration order of the members, or the call
    // does not compile.
    const SecretField changed = f.copyWith({.deleted = true, .mediaId = "m2", .updatedAt = 9});
    EXPECT_EQ(changed.toJson().dump(),
              R"({"i":"f1","k":"file","v":"doc.pdf","l":"Scan","m":"m2","u":9,"x":true})");
    // An explicit false must count as given and differ from an omitted member, otherwise a
    // deletion mark could not be taken back.
    EXPECT_EQ(changed.copyWith({.deleted = false}).deleted(), false);
    EXPECT_EQ(&changed.keyType(), &f.keyType());
}

// The first comparison changes id, time and deletion mark together and must still find no
// difference. The others each change a single part: value, kind, label or media id.
TEST(SecretFieldTest, DiffersInContentIgnoresIdStampAndDeletion) {
    const SecretField base("f1", KeyTypes::byId("password"), "pw", "Label", "m1", 10, false);
    EXPECT_FALSE(base.differsInContent(SecretField("f2", KeyTypes::byId("password"), "pw", "Label", "m1", 99, true)));
    EXPECT_TRUE(base.differsInContent(SecretField("f1", KeyTypes::byId("password"), "pw2", "Label", "m1", 10)));
    EXPECT_TRUE(base.differsInContent(SecretField("f1", KeyTypes::byId("pin"), "pw", "Label", "m1", 10)));
    EXPECT_TRUE(base.differsInContent(SecretField("f1", KeyTypes::byId("password"), "pw", std::nullopt, "m1", 10)));
    EXPECT_TRUE(base.differsInContent(SecretField("f1", KeyTypes::byId("password"), "pw", "Label", "m2", 10)));
    EXPECT_TRUE(base.differsInContent(base.copyWith({.mediaId = "other"})));
}

TEST(SecretFieldTest, DisplayValueAndValidateFollowTheKind) {
    // The checksum doubles every second digit from the right: 8 from the 4, 14 from seven ones and
    // 8 from the other eight ones make 30, a multiple of 10. Ending in 2 instead makes 31, which
    // fails.
    const SecretField card("f", KeyTypes::byId("card_number"), "4111111111111111");
    EXPECT_EQ(card.displayValue(), "4111 1111 1111 1111");
    EXPECT_EQ(card.validate(), std::nullopt);
    EXPECT_EQ(SecretField("f", KeyTypes::byId("card_number"), "4111111111111112").validate(),
              "This card number fails its checksum");
    EXPECT_EQ(SecretField("f", KeyTypes::byId("aadhaar"), "999941057058").displayValue(), "9999 4105 7058");

    // This kind does not regroup its text, so spaces that belong to the password survive display.
    const SecretField password("f", KeyTypes::byId("password"), "1234 5678 abc");
    EXPECT_EQ(password.displayValue(), "1234 5678 abc");
    EXPECT_EQ(password.validate(), std::nullopt);
    EXPECT_EQ(SecretField("f", KeyTypes::byId("email"), "nope").validate(),
              "This does not look like an email address");
}

}  // namespace
}  // namespace ostrel::domain
