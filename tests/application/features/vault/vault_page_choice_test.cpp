/*
 * Checks how the active tab's id and the profile list become a page number, a title and a flag
 * that is true only on a profile's page. Page 0 is the own tree and a profile's page is its place
 * in the list plus one: "p-ben", second of two, gives page 2.
 */
#include "application/features/vault/view/vault_page_choice.h"

#include <gtest/gtest.h>

namespace ostrel::vault_page_choice_test {

TEST(VaultPageChoice, ActiveTabPicksPageAndTitle) {
    Profile anna;
    anna.id = "p-anna";
    anna.name = "Anna";
    Profile ben;
    ben.id = "p-ben";
    ben.name = "Ben";
    const std::vector<Profile> two{anna, ben};
    using C = VaultPageChoice;
    const QString own = QStringLiteral("Secrets");
    const std::vector<std::tuple<const char*, std::optional<std::string>, std::vector<Profile>, C>> cases{
        {"no active tab", std::nullopt, two, {0, own, false}},
        {"first profile", "p-anna", two, {1, QStringLiteral("Anna"), true}},
        {"second profile", "p-ben", two, {2, QStringLiteral("Ben"), true}},
        // A removed profile's tab must not title the own tree with another's name, nor
        // hide its add button.
        {"unknown id", "p-gone", two, {0, own, false}},
        {"unknown id, no profiles", "p-gone", {}, {0, own, false}},
    };
    // The case's name goes into the failure message, as all cases fail on this same line.
    for (const auto& [what, tab, profiles, choice] : cases) EXPECT_EQ(C::of(tab, profiles), choice) << what;
}

}  // namespace ostrel::vault_page_choice_test
