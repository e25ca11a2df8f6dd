/*
 * Guards the catalogue of secret kinds: its ids, their order, the attributes of single entries,
 * the rules that hold across all entries, and the lookups by id and by group. Entries are handled
 * by reference or pointer, so many checks compare addresses to prove that a lookup returns the
 * catalogue's own object. The loops over the whole catalogue also cover entries added later, while
 * the count, the leading order and the group lists are written out and must be changed together
 * with the catalogue.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "domain/keys/key_types.h"

namespace ostrel::domain {
namespace {

// Turns looked-up entries into plain ids, so a failed comparison prints readable names instead of
// pointers. The order of the input is kept.
std::vector<std::string> idsOf(const std::vector<const SecretKeyType*>& entries) {
    std::vector<std::string> ids;
    for (const SecretKeyType* entry : entries) ids.emplace_back(entry->id);
    return ids;
}

TEST(KeyTypesTest, CatalogueHoldsThirtyFiveUniqueIdsBeginningInTheFixedOrder) {
    // A set counts distinct ids, so an entry that repeats an existing id would not raise the total
    // to 35.
    std::set<std::string_view> ids;
    for (const SecretKeyType& entry : KeyTypes::all()) {
        EXPECT_FALSE(entry.label.empty()) << entry.id;
        ids.insert(entry.id);
    }
    EXPECT_EQ(ids.size(), 35u);

    // These seventeen ids are fixed by position, so inserting an entry among them fails here. The
    // ids in the loop further down only have to exist, wherever they stand.
    const std::vector<std::string_view> first = {
        "url",    "domain", "main_domain", "email",   "password", "pin",   "phone",   "address",        "address_line_1",
        "address_line_2", "landmark", "city", "state", "pincode", "dob", "aadhaar", "driving_licence"};
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(KeyTypes::all()[i].id, first[i]) << i;
    for (const char* id : {"number", "pan", "card_number", "card_type", "cvv", "expiry", "ifsc", "image", "video",
                           "audio", "file", "other", "bank_account_number", "branch_name", "passport", "voter_id"}) {
        EXPECT_EQ(ids.count(id), 1u) << id;
    }
}

TEST(KeyTypesTest, EntriesCarryTheirAttributes) {
    const SecretKeyType& url = KeyTypes::byId("url");
    EXPECT_EQ(url.label, "URL");
    EXPECT_EQ(url.group, KeyGroup::website);
    EXPECT_EQ(url.input, KeyInput::text);
    // Function pointers are compared, so a different function with the same results would fail.
    EXPECT_EQ(url.validator, &Validators::url);
    EXPECT_FALSE(url.sensitive);

    const SecretKeyType& aadhaar = KeyTypes::byId("aadhaar");
    EXPECT_EQ(aadhaar.validator, &Validators::aadhaar);
    EXPECT_EQ(aadhaar.formatter, &Validators::groupInFours);
    EXPECT_TRUE(aadhaar.sensitive);
    // A hint only shows the form: this one starts with 1, which the Aadhaar check refuses.
    EXPECT_EQ(aadhaar.hint, "1234 5678 9012");

    const SecretKeyType& card = KeyTypes::byId("card_number");
    EXPECT_EQ(card.formatter, &Validators::groupInFours);
    EXPECT_EQ(card.validator, &Validators::cardNumber);
    EXPECT_EQ(card.hint, "4111 1111 1111 1111");

    const SecretKeyType& expiry = KeyTypes::byId("expiry");
    EXPECT_EQ(expiry.input, KeyInput::monthYear);
    EXPECT_EQ(expiry.validator, &Validators::expiry);
    EXPECT_EQ(expiry.hint, "MM/YY");

    EXPECT_EQ(KeyTypes::byId("password").input, KeyInput::secret);
    EXPECT_TRUE(KeyTypes::byId("cvv").sensitive);
    EXPECT_EQ(KeyTypes::byId("ifsc").group, KeyGroup::bank);
    EXPECT_EQ(KeyTypes::byId("file").mediaKind, MediaKind::file);
    EXPECT_EQ(KeyTypes::byId("pan").toString(), "SecretKeyType(pan)");
}

// Each equality of two conditions works both ways. A media input without a media kind fails, and
// so does a media kind outside the media group; the same holds for choices, the choice input and
// the card_type id.
TEST(KeyTypesTest, OnlyMediaEntriesHaveKindsOnlyCardTypeHasChoicesOnlyGroupInFoursFormats) {
    for (const SecretKeyType& entry : KeyTypes::all()) {
        EXPECT_EQ(entry.mediaKind.has_value(), entry.input == KeyInput::media) << entry.id;
        EXPECT_EQ(entry.mediaKind.has_value(), entry.group == KeyGroup::media) << entry.id;
        EXPECT_EQ(entry.choices.has_value(), entry.id == "card_type") << entry.id;
        EXPECT_EQ(entry.choices.has_value(), entry.input == KeyInput::choice) << entry.id;
        EXPECT_TRUE(entry.formatter == nullptr || entry.formatter == &Validators::groupInFours) << entry.id;
    }
    // Dereferencing relies on card_type having choices, which the loop above checks.
    const auto choices = *KeyTypes::byId("card_type").choices;
    EXPECT_EQ(std::vector<std::string_view>(choices.begin(), choices.end()),
              (std::vector<std::string_view>{"Debit", "Credit"}));
}

TEST(KeyTypesTest, UnknownIdsFallBackToTheOneOtherEntry) {
    // The expected entry is found by a plain scan, so the test does not use byId to prove byId.
    const SecretKeyType* other = nullptr;
    for (const SecretKeyType& entry : KeyTypes::all()) {
        if (entry.id == "other") other = &entry;
    }
    // Must stop the test on failure, since the pointer is dereferenced below.
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(&KeyTypes::byId("other"), other);
    EXPECT_EQ(&KeyTypes::byId("no_such_kind"), other);
    EXPECT_EQ(&KeyTypes::byId(""), other);
    EXPECT_EQ(&KeyTypes::byId("Password"), other);  // ids are case-sensitive
    EXPECT_EQ(other->input, KeyInput::multiline);
    EXPECT_EQ(other->label, "Other");
    // Index 4 is the fifth place in the fixed leading order, which ties lookup by id to the
    // position in the list.
    EXPECT_EQ(&KeyTypes::byId("password"), &KeyTypes::all()[4]);
}

TEST(KeyTypesTest, InGroupKeepsCatalogueOrderAndCoversEveryEntry) {
    EXPECT_EQ(idsOf(KeyTypes::inGroup(KeyGroup::card)),
              (std::vector<std::string>{"card_number", "cardholder_name", "card_type", "expiry", "cvv"}));
    EXPECT_EQ(idsOf(KeyTypes::inGroup(KeyGroup::website)),
              (std::vector<std::string>{"url", "domain", "main_domain"}));
    EXPECT_EQ(idsOf(KeyTypes::inGroup(KeyGroup::media)),
              (std::vector<std::string>{"image", "video", "audio", "file"}));
    EXPECT_EQ(idsOf(KeyTypes::inGroup(KeyGroup::other)), (std::vector<std::string>{"other"}));
    // The group sizes must add up to the whole catalogue. A new group that is not listed here
    // leaves the sum short as soon as an entry uses it.
    std::size_t total = 0;
    for (KeyGroup g : {KeyGroup::website, KeyGroup::general, KeyGroup::bank, KeyGroup::card, KeyGroup::media,
                       KeyGroup::other}) {
        total += KeyTypes::inGroup(g).size();
    }
    EXPECT_EQ(total, KeyTypes::kCount);
}

}  // namespace
}  // namespace ostrel::domain
