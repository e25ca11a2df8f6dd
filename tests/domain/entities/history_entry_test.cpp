/*
 * Pins the JSON form of history entries: which odd input is tolerated, which is refused, and how
 * an entry is written back. Fixed JSON texts go through fromJson, the resulting fields are
 * checked, and toJson must then reproduce the full text byte for byte. Stamps are tested through
 * the entries they build, which pass through the same two functions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/entities/history_entry.h"
#include "domain/entities/history_stamp.h"

namespace ostrel::domain {
namespace {

using Json = nlohmann::ordered_json;

TEST(HistoryEntryTest, ReadsDefaultsAndLenientKeys) {
    const HistoryEntry bare = HistoryEntry::fromJson(Json::parse(R"({})"));
    EXPECT_EQ(bare.at, 0);
    EXPECT_EQ(bare.action, HistoryAction::edited);
    EXPECT_EQ(bare.deviceName, "");
    EXPECT_FALSE(bare.isMaster);
    EXPECT_FALSE(bare.detail.has_value());
    EXPECT_TRUE(bare.fields.empty());

    // Values of the wrong form fall back to defaults here instead of throwing: a fractional time
    // gives 0, an unknown action reads as edited, the text "true" does not set the flag, and an
    // object under fl gives no fields.
    const HistoryEntry odd =
        HistoryEntry::fromJson(Json::parse(R"({"t":1.5,"a":"teleported","m":"true","fl":{"i":"f"}})"));
    EXPECT_EQ(odd.at, 0);
    EXPECT_EQ(odd.action, HistoryAction::edited);
    EXPECT_FALSE(odd.isMaster);
    EXPECT_TRUE(odd.fields.empty());

    const HistoryEntry full = HistoryEntry::fromJson(Json::parse(
        R"({"t":1700000000123,"a":"copied","d":"Laptop","p":"Master","c":"abc","m":true,"x":"PIN",)"
        R"("nm":"Bank","ds":"main","fl":[{"i":"f1","k":"pin","v":"1234"}]})"));
    EXPECT_EQ(full.at, 1700000000123);
    EXPECT_EQ(full.action, HistoryAction::copied);
    EXPECT_EQ(full.deviceName, "Laptop");
    EXPECT_EQ(full.profileLabel, "Master");
    EXPECT_EQ(full.credentialId, "abc");
    EXPECT_TRUE(full.isMaster);
    EXPECT_EQ(full.detail, "PIN");
    EXPECT_EQ(full.name, "Bank");
    EXPECT_EQ(full.description, "main");
    ASSERT_EQ(full.fields.size(), 1U);
    EXPECT_EQ(full.fields[0]["v"], "1234");
    EXPECT_EQ(full.time().time_since_epoch().count(), 1700000000123);
    // Every key comes back in its written order.
    EXPECT_EQ(full.toJson().dump(),
              R"({"t":1700000000123,"a":"copied","d":"Laptop","p":"Master","c":"abc","m":true,"x":"PIN",)"
              R"("nm":"Bank","ds":"main","fl":[{"i":"f1","k":"pin","v":"1234"}]})");
}

// Text keys are strict where the time and flag are lenient. An array under fl is accepted as a
// list, but an element that is not an object still throws, and so does a root that is an array.
TEST(HistoryEntryTest, WrongTypeUnderATextKeyFails) {
    for (const char* text : {R"({"a":3})", R"({"d":true})", R"({"p":[]})", R"({"c":1})", R"({"x":{}})",
                             R"({"nm":2})", R"({"ds":false})", R"({"fl":[1]})", R"([])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(HistoryEntry::fromJson(Json::parse(text)), nlohmann::json::type_error);
    }
}

TEST(HistoryEntryTest, ActionNamesRoundTrip) {
    for (HistoryAction action : {HistoryAction::created, HistoryAction::edited, HistoryAction::renamed,
                                 HistoryAction::moved, HistoryAction::copied, HistoryAction::archived,
                                 HistoryAction::restored}) {
        EXPECT_EQ(historyActionFromName(nameOf(action)), action);
    }
    // The round trip above would pass with any consistent spelling, so this fixes one stored name
    // as text.
    EXPECT_EQ(nameOf(HistoryAction::restored), "restored");
}

// Optional keys x, nm, ds and fl are left out when nothing was given for them.
TEST(HistoryStampTest, EntryCarriesTheActorAndWritesOnlyTheRequiredKeysWhenBare) {
    const HistoryStamp stamp{"This device", "Master", "id1", true};
    EXPECT_EQ(stamp.entry(HistoryAction::moved, 5).toJson().dump(),
              R"({"t":5,"a":"moved","d":"This device","p":"Master","c":"id1","m":true})");

    const HistoryEntry created = stamp.entry(HistoryAction::created, 9, {.description = "d", .name = "N"});
    EXPECT_EQ(created.name, "N");
    EXPECT_EQ(created.description, "d");
    EXPECT_FALSE(created.detail.has_value());
    EXPECT_EQ(HistoryEntry::fromJson(created.toJson()), created);
}

}  // namespace
}  // namespace ostrel::domain
