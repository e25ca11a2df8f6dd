/*
 * Runs a table of queries against a SearchIndex built over five fixed nodes and compares the ids
 * and matched labels, in order. The corpus is arranged so that title order, label order and stored
 * values would each give a different answer if they were mixed up. One last query checks the path
 * and title a hit carries.
 */
#include <gtest/gtest.h>

#include "application/features/search/controller/search_index.h"
#include "domain/keys/key_types.h"

namespace ostrel::test {
namespace {

using domain::KeyTypes;
using domain::SecretField;

// The secrets' values go into SecretField, but a node keeps only the labels made from the fields,
// so "hunter2" isn't in the corpus at all. Node b has two labels with "card" in them to test which
// is reported, and d has none, so it can be found by title alone.
std::shared_ptr<const std::vector<SearchNode>> corpus() {
    auto nodes = std::make_shared<std::vector<SearchNode>>();
    // Each node's field labels as the tree gives them (fieldLabelOf of each live field).
    const auto labels = [](std::initializer_list<SecretField> fields) {
        std::vector<std::string> made;
        for (const SecretField& field : fields) made.push_back(fieldLabelOf(field));
        return made;
    };
    nodes->push_back({"a", "Bank login", "Top level", labels({SecretField("f0", KeyTypes::byId("password"), "hunter2")})});
    nodes->push_back({"b", "Travel", "Top level",
                      labels({SecretField("f0", KeyTypes::byId("card_number"), "4111111111111111"),
                              SecretField("f1", KeyTypes::byId("other"), "x", "Card PIN")})});
    nodes->push_back({"c", "Card drawer", "Home / Desk", labels({SecretField("f0", KeyTypes::byId("email"), "e")})});
    nodes->push_back({"d", "Sealed", "Top level", {}});
    nodes->push_back({"e", "Mail", "Top level", labels({SecretField("f0", KeyTypes::byId("email"), "card@x.org")})});
    return nodes;
}

TEST(SearchIndex, TitleHitsComeFirstThenTheFirstMatchingFieldLabel) {
    const SearchIndex index(corpus());
    // An empty second value means the title matched; otherwise it is the label that did.
    struct Case {
        QString query;
        std::vector<std::pair<std::string, std::optional<std::string>>> hits;
    };
    // For "card", c comes ahead of b although b is stored first, b reports "Card number" and not
    // "Card PIN", and e stays out although its email value starts with "card". For "email", e is
    // found by its label, as its title "Mail" doesn't contain the word. All five titles contain an
    // "a", so that query gives them in corpus order.
    const std::vector<Case> cases{
        {"", {}},
        {"   ", {}},
        // "Card drawer" by title before "Travel" by its first matching label.
        {"card", {{"c", std::nullopt}, {"b", "Card number"}}},
        {"  CARD ", {{"c", std::nullopt}, {"b", "Card number"}}},
        {"pin", {{"b", "Card PIN"}}},
        // Values are never searched.
        {"hunter2", {}},
        {"4111", {}},
        {"email", {{"c", "Email address"}, {"e", "Email address"}}},
        // A node whose title and a label both match is listed once, by title.
        {"a", {{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}, {"d", std::nullopt},
               {"e", std::nullopt}}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::optional<std::string>>> got;
        for (const SearchHit& hit : index.query(c.query)) got.emplace_back(hit.nodeId, hit.fieldLabel);
        EXPECT_EQ(got, c.hits) << c.query.toStdString();
    }
    const std::vector<SearchHit> hits = index.query("drawer");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, "Home / Desk");
    EXPECT_EQ(hits[0].title, "Card drawer");
}

}  // namespace
}  // namespace ostrel::test
