/*
 * Covers the rules behind editing a secret's fields: which chip stands for a key type, which type
 * a chip gives, what is suggested for a typed query, and how the field list hands out ids, stores
 * values and compares names. Several tests are tables run through one loop. All of it works on
 * plain values, without a vault or widgets.
 */
#include <gtest/gtest.h>

#include "application/features/secret/controller/field_chips.h"
#include "application/features/secret/controller/field_list.h"
#include "domain/keys/key_types.h"

namespace ostrel::test {
namespace {

using domain::KeyTypes;

// Turns a missing type into "none", so that a table can expect no change as a case of its own.
std::string idOf(const domain::SecretKeyType* type) { return type ? std::string(type->id) : "none"; }

TEST(FieldChips, SelectedChipFollowsTheInputKind) {
    const std::vector<std::pair<const char*, FieldChip>> cases{
        {"password", FieldChip::text}, {"dob", FieldChip::text},     {"expiry", FieldChip::text},
        {"card_type", FieldChip::text}, {"address", FieldChip::text}, {"phone", FieldChip::number},
        {"number", FieldChip::number}, {"image", FieldChip::image},  {"video", FieldChip::video},
        {"audio", FieldChip::audio},   {"file", FieldChip::file},
    };
    for (const auto& [id, chip] : cases) EXPECT_EQ(selectedChipFor(KeyTypes::byId(id)), chip) << id;

    // A media type without a media kind counts as a file.
    const domain::SecretKeyType bare{.id = "x", .label = "X", .input = domain::KeyInput::media};
    EXPECT_EQ(selectedChipFor(bare), FieldChip::file);
}

TEST(FieldChips, AChipGivesItsGenericTypeUnlessItAlreadyStandsForTheField) {
    struct Case {
        FieldChip chip;
        const char* current;
        const char* expected;
    };
    // Phone is already a number, so the number chip leaves it alone ("none"), while the text chip
    // turns it into other, the generic text type.
    const std::vector<Case> cases{
        {FieldChip::text, "password", "none"},  {FieldChip::text, "dob", "none"},
        {FieldChip::number, "dob", "number"},  {FieldChip::number, "password", "number"},
        {FieldChip::number, "phone", "none"},  {FieldChip::text, "phone", "other"},
        {FieldChip::image, "email", "image"},  {FieldChip::image, "image", "none"},
        {FieldChip::audio, "video", "audio"},  {FieldChip::file, "image", "file"},
        {FieldChip::video, "other", "video"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(idOf(typeForChip(c.chip, KeyTypes::byId(c.current))), c.expected)
            << chipLabel(c.chip).toStdString() << " on " << c.current;
    }
}

TEST(FieldChips, SuggestionsAreSixAtMostInGroupOrderWithoutTheGenericTypes) {
    auto ids = [](const QString& query) {
        std::vector<std::string> out;
        for (const domain::SecretKeyType* type : fieldSuggestions(query)) out.push_back(std::string(type->id));
        return out;
    };
    EXPECT_EQ(ids(""), (std::vector<std::string>{"url", "domain", "main_domain", "email", "password", "pin"}));
    // Case and surrounding spaces of the query make no difference.
    EXPECT_EQ(ids("  NUMBER "), ids("number"));
    EXPECT_EQ(ids("number"), (std::vector<std::string>{"phone", "driving_licence", "passport", "pan",
                                                       "bank_account_number", "card_number"}));
    EXPECT_EQ(ids("card"), (std::vector<std::string>{"card_number", "cardholder_name", "card_type"}));
    // Other is generic and not offered, though it would match; the media type audio still is, as
    // the last line shows.
    EXPECT_EQ(ids("oth"), std::vector<std::string>{});
    EXPECT_EQ(ids("zzz"), std::vector<std::string>{});
    EXPECT_EQ(ids("aud"), std::vector<std::string>{"audio"});
}

TEST(FieldList, IdsNeverRepeatAfterDeletionsAndAReopening) {
    FieldList list;
    list.add(KeyTypes::byId("password"));
    list.add(KeyTypes::byId("email"));
    list.add(KeyTypes::byId("pin"));
    EXPECT_EQ(list.fields()[0].id, "f0");
    EXPECT_EQ(list.fields()[2].id, "f2");
    list.remove("f1");
    std::vector<domain::SecretField> stored = list.toStored();

    FieldList reopened;
    reopened.load(stored);
    const std::string added = reopened.add(KeyTypes::byId("url")).id;
    EXPECT_NE(added, "f0");
    EXPECT_NE(added, "f2");
    // One past the highest number loaded. Counting the two loaded fields instead would give f2,
    // which is taken.
    EXPECT_EQ(added, "f3");
    EXPECT_EQ(reopened.add(KeyTypes::byId("url")).id, "f4");
}

TEST(FieldList, LoadingSkipsDeletedFieldsAndStoringKeepsValuesAsTyped) {
    // The last value of b marks it as deleted; c is a picture field that carries text as well as a
    // label and a media id.
    const std::vector<domain::SecretField> stored{
        {"a", KeyTypes::byId("password"), "  spaced  "},
        {"b", KeyTypes::byId("email"), "gone@example.com", std::nullopt, std::nullopt, 5, true},
        {"c", KeyTypes::byId("image"), "ignored", "Scan", std::string("m1")},
    };
    FieldList list;
    list.load(stored);
    ASSERT_EQ(list.fields().size(), 2u);
    // The callback gives the media id to store for a field; c gets m2 here in place of the m1 it
    // was loaded with.
    std::vector<domain::SecretField> out = list.toStored([](const std::string& id) -> std::optional<std::string> {
        return id == "c" ? std::optional<std::string>("m2") : std::nullopt;
    });
    EXPECT_EQ(out[0].value(), "  spaced  ");
    // Text in a media field is not stored.
    EXPECT_EQ(out[1].value(), "");
    EXPECT_EQ(out[1].label(), "Scan");
    EXPECT_EQ(out[1].mediaId(), "m2");
    EXPECT_EQ(list.mediaFieldIds(), (std::set<std::string>{"c"}));
    // None of the loaded ids is an f with a number, and two fields were loaded, so the next id is
    // f2.
    EXPECT_EQ(list.add(KeyTypes::byId("pin")).id, "f2");
}

TEST(FieldList, RenameRulesAndTakenNames) {
    struct Case {
        const char* type;
        const char* after;
    };
    const std::vector<Case> cases{
        {"password", "other"}, {"email", "other"}, {"dob", "other"}, {"phone", "number"},
        {"card_number", "number"}, {"image", "image"}, {"audio", "audio"}, {"other", "other"},
    };
    for (const Case& c : cases) {
        FieldList list;
        const std::string id = list.add(KeyTypes::byId(c.type)).id;
        // A name of the user's own drops the specific type for the generic one of its kind:
        // password becomes other, card_number becomes number, image stays image.
        list.rename(id, "Mine");
        EXPECT_EQ(list.fields()[0].keyType->id, c.after) << c.type;
        EXPECT_EQ(list.fields()[0].shownName(), "Mine");
    }

    FieldList list;
    const std::string pw = list.add(KeyTypes::byId("password")).id;
    list.add(KeyTypes::byId("other"), "Recovery Code");
    EXPECT_TRUE(list.isNameTaken("  password "));
    EXPECT_TRUE(list.isNameTaken("RECOVERY code"));
    EXPECT_FALSE(list.isNameTaken("Password", pw));  // a field's own name is not taken for it
    // A blank name does not count as taken.
    EXPECT_FALSE(list.isNameTaken("   "));
    EXPECT_FALSE(list.isNameTaken("PIN"));
}

}  // namespace
}  // namespace ostrel::test
