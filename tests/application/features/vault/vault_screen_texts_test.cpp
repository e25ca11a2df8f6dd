/*
 * Checks the small functions that turn numbers and folder paths into the vault screen's wording
 * and button states. Each test feeds literal values in and compares the whole result, so no vault,
 * session or widget is needed.
 */
#include "application/features/vault/view/vault_screen_texts.h"

#include <gtest/gtest.h>

namespace ostrel::vault_screen_texts_test {

TEST(SyncAgeText, WholeUnitsAtEachThreshold) {
    // Ages are in milliseconds and round down to the largest whole unit: 3'599'000 is 59 minutes
    // 59 seconds and reads 59m. Below ten seconds, and for a negative age, the text is "just now".
    const std::vector<std::pair<std::int64_t, const char*>> cases{
        {-60'000, " just now"},   {9'999, " just now"},   {10'000, " 10s ago"}, {59'000, " 59s ago"},
        {60'000, " 1m ago"},      {3'599'000, " 59m ago"}, {3'600'000, " 1h ago"}, {86'399'000, " 23h ago"},
        {86'400'000, " 1d ago"},  {300'000, " 5m ago"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(syncAgeText(ms), QString::fromUtf8(text)) << ms;
}

TEST(SelectionBarEnabling, OnlySelectAllWithNothingSelected) {
    using E = SelectionBarEnabling;
    // Each case is the row count, the selected count and the five expected flags. The first flag
    // needs more rows than selected items; the other four need at least one selected.
    const std::vector<std::tuple<std::size_t, std::size_t, E>> cases{
        {0, 0, {false, false, false, false, false}},
        {5, 0, {true, false, false, false, false}},
        {5, 2, {true, true, true, true, true}},
        {5, 5, {false, true, true, true, true}},
        {3, 7, {false, true, true, true, true}},  // a selected folder's hidden rows count too
    };
    for (const auto& [rows, selected, enabling] : cases)
        EXPECT_EQ(E::of(rows, selected), enabling) << rows << " rows, " << selected << " selected";
    EXPECT_EQ(deleteItemsTitle(1), QStringLiteral("Delete 1 item?"));
    EXPECT_EQ(deleteItemsTitle(3), QStringLiteral("Delete 3 items?"));
}

TEST(ShareDepth, LabelsRunOutermostFirstAndAnswersTakeTheNearestFolders) {
    // A secret in B, inside A, inside the top of the vault.
    const std::vector<PathFolder> path{{"b", QStringLiteral("B")}, {"a", QStringLiteral("A")}};
    // The path starts at the nearest folder, so the label reverses it: B, A becomes "Inside A ›
    // B".
    EXPECT_EQ(shareDepthLabels(path), (std::vector<QString>{QStringLiteral("Just this item"), QStringLiteral("Inside B"),
                                                           QStringLiteral("Inside A \u203A B")}));
    // The depth counts folders from the item outwards: 0 takes none, 1 takes b, 2 takes b and a.
    EXPECT_EQ(shareDepthFolders(path, 0), std::set<std::string>{});
    EXPECT_EQ(shareDepthFolders(path, 1), std::set<std::string>{"b"});
    EXPECT_EQ(shareDepthFolders(path, 2), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(shareDepthLabels({}), std::vector<QString>{QStringLiteral("Just this item")});
}

}  // namespace ostrel::vault_screen_texts_test
