/*
 * Pins down the JSON text of profiles and credential registries: which keys are written, which
 * defaults fill in for missing ones, and which input reads as nothing rather than throwing. Output
 * is compared as exact text, so key order matters as well as content. The last test covers the
 * registry methods that return changed copies.
 */
#include <gtest/gtest.h>

#include "application/data/profiles/cred_registry.h"
#include "application/data/profiles/profile_registry.h"

namespace ostrel {
namespace {

using Json = nlohmann::ordered_json;

TEST(ProfileTest, DefaultsAndWrittenKeys) {
    const Profile bare = Profile::fromJson(Json::parse(R"({"id":"p1"})"));
    EXPECT_EQ(bare, (Profile{"p1", "Profile", "person", false, ""}));
    // The default name and icon are still written, while a false flag and an empty colour leave
    // out their keys.
    EXPECT_EQ(bare.toJson().dump(), R"({"id":"p1","n":"Profile","i":"person"})");

    const Profile master{"m1", "Master", "shield", true, "teal"};
    EXPECT_EQ(master.toJson().dump(), R"({"id":"m1","n":"Master","i":"shield","c":"teal","m":true})");
    EXPECT_EQ(Profile::fromJson(master.toJson()), master);
}

TEST(ProfileRegistryTest, DecodesListsOnlyAndRefusesBadElements) {
    EXPECT_TRUE(ProfileRegistry::decode(std::nullopt).empty());
    EXPECT_TRUE(ProfileRegistry::decode("").empty());
    EXPECT_TRUE(ProfileRegistry::decode("[]").empty());
    // Valid JSON that is not a list counts as no profiles, but text that does not parse throws.
    EXPECT_TRUE(ProfileRegistry::decode(R"({"id":"x"})").empty());
    EXPECT_THROW(ProfileRegistry::decode("not json"), nlohmann::json::parse_error);
    // A bad element throws instead of being skipped. The common base exception is expected, so the
    // cases need not fail with the same subclass.
    for (const char* bad : {R"([5])", R"([{"n":"no id"}])", R"([{"id":1}])", R"([{"id":"a","n":2}])",
                            R"([{"id":"a","m":"yes"}])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ProfileRegistry::decode(bad), nlohmann::json::exception);
    }
    const std::vector<Profile> two = {{"a", "Master", "shield", true, ""}, {"b", "Kid", "star", false, "red"}};
    EXPECT_EQ(ProfileRegistry::decode(ProfileRegistry::encode(two)), two);
}

TEST(CredEntryTest, BareTextFormsAndKeys) {
    // A plain string is read as an entry with just that id, and is written back as an object.
    const CredEntry bare = CredEntry::fromJson(Json("m1"));
    EXPECT_EQ(bare, (CredEntry{"m1", "", "", "", "", 0}));
    EXPECT_EQ(bare.inputForm(), "password");
    EXPECT_EQ(bare.toJson().dump(), R"({"id":"m1"})");

    struct Case {
        const char* kind;
        const char* form;
        const char* input;
    };
    // A non-empty form wins, as in duress with pattern. Without one, pin and biometric stand for
    // themselves and decoy falls back to password.
    for (const Case& c : {Case{"pin", "", "pin"}, Case{"duress", "pattern", "pattern"}, Case{"decoy", "", "password"},
                          Case{"biometric", "", "biometric"}, Case{"password", "", "password"}}) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ((CredEntry{"m", "", c.kind, c.form, "", 0}).inputForm(), c.input);
    }

    const CredEntry full{"m1", "i1", "pin", "pin", "Phone PIN", 1700};
    EXPECT_EQ(full.toJson().dump(), R"({"id":"m1","idn":"i1","k":"pin","f":"pin","l":"Phone PIN","c":1700})");
    EXPECT_EQ(CredEntry::fromJson(full.toJson()), full);
    for (const char* bad : {R"({"idn":"x"})", R"({"id":"a","c":"1"})", R"({"id":"a","c":1.5})", R"({"id":"a","l":3})",
                            R"(7)"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CredEntry::fromJson(Json::parse(bad)), nlohmann::json::exception);
    }
}

TEST(CredRegistryTest, TryDecodeShapes) {
    for (const char* none : {"", "[]", "{}", R"({"creds":5})", R"("creds")"}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(CredRegistry::tryDecode(std::string(none)).has_value());
    }
    EXPECT_FALSE(CredRegistry::tryDecode(std::nullopt).has_value());
    // An empty creds array is still a registry, unlike the shapes above, which give nullopt.
    const auto empty = CredRegistry::tryDecode(R"({"creds":[]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_FALSE(empty->owner.has_value());
    EXPECT_THROW(CredRegistry::tryDecode("{"), nlohmann::json::parse_error);
    EXPECT_THROW(CredRegistry::tryDecode(R"({"creds":[],"owner":4})"), nlohmann::json::type_error);

    // The first entry's empty form drops "f", and the second, with just an id, shrinks to
    // {"id":"m2"}.
    const CredRegistry full{{{"m1", "i1", "password", "", "Master password", 5}, CredEntry{"m2"}},
                            "i1", "Kid", "star", "red"};
    EXPECT_EQ(full.encode(),
              R"({"creds":[{"id":"m1","idn":"i1","k":"password","l":"Master password","c":5},{"id":"m2"}],)"
              R"("owner":"i1","n":"Kid","i":"star","c":"red"})");
    EXPECT_EQ(CredRegistry::tryDecode(full.encode()), full);
}

TEST(CredRegistryTest, ChangedCopies) {
    const CredRegistry base{{CredEntry{"m1", "A"}, CredEntry{"m2", ""}, CredEntry{"m3", "A"}, CredEntry{"m4", "B"}},
                            "A", std::nullopt, std::nullopt, std::nullopt};
    // Owners A, "", A, B give A, B: blanks are skipped and repeats are listed once.
    EXPECT_EQ(base.identityIds(), (std::vector<std::string>{"A", "B"}));
    // An id already present leaves the registry as it was, so "other" does not overwrite m2's
    // blank identity.
    EXPECT_EQ(base.withEntry(CredEntry{"m2", "other"}), base);
    EXPECT_EQ(base.withEntry(CredEntry{"m5"}).entries.back().id, "m5");

    CredRegistry doubled = base;
    // Pushed directly because withEntry would ignore the repeated id. withoutId removes both
    // copies of m1, taking five entries to three.
    doubled.entries.push_back(CredEntry{"m1"});
    const CredRegistry without = doubled.withoutId("m1");
    ASSERT_EQ(without.entries.size(), 3U);
    EXPECT_EQ(without.entries.front().id, "m2");

    const CredRegistry shown = base.withDisplay("Kid", "star", std::nullopt);
    EXPECT_EQ(shown.entries, base.entries);
    EXPECT_EQ(shown.owner, "A");
    EXPECT_EQ(shown.name, "Kid");
    EXPECT_FALSE(shown.color.has_value());
}

}  // namespace
}  // namespace ostrel
