#include "application/features/vault/view/vault_rows.h"

#include <gtest/gtest.h>

#include "tests/application/features/vault/tree_row_maker.h"

namespace ostrel::vault_rows_test {

namespace {

TreeRow folder(const char* id, int depth, bool expanded) {
    return test::treeRow(id, "", depth, crypto::NodeType::folder, expanded);
}
TreeRow secret(const char* id, int depth, bool expanded = false) {
    return test::treeRow(id, "", depth, crypto::NodeType::secret, expanded);
}

// A row as a short text: "A", "add(B,2)".
std::vector<std::string> describe(const std::vector<VaultRow>& rows) {
    std::vector<std::string> out;
    for (const VaultRow& row : rows) {
        if (const auto* item = std::get_if<ItemRow>(&row))
            out.push_back(item->row.ref.id);
        else {
            const auto& add = std::get<AddRow>(row);
            out.push_back("add(" + add.folderId + "," + std::to_string(add.depth) + ")");
        }
    }
    return out;
}

// A (folder, expanded) > x, B (folder, expanded) > y; C (folder, collapsed).
std::vector<TreeRow> nested() {
    return {folder("A", 0, true), secret("x", 1), folder("B", 1, true), secret("y", 2), folder("C", 0, false)};
}

}  // namespace

TEST(BuildVaultRows, AddRowsCloseExpandedFoldersInnermostFirst) {
    using L = std::vector<std::string>;
    const std::vector<std::pair<std::vector<TreeRow>, L>> cases{
        {{}, {}},
        {nested(), {"A", "x", "B", "y", "add(B,2)", "add(A,1)", "C"}},
        // An expanded folder showing no children (not opened yet) is closed at once.
        {{folder("A", 0, true), folder("C", 0, false)}, {"A", "add(A,1)", "C"}},
        // Collapsed folders and expanded secrets get none.
        {{folder("A", 0, false), secret("s", 0, true)}, {"A", "s"}},
        // Three folders ending at the list's end.
        {{folder("A", 0, true), folder("B", 1, true), folder("D", 2, true)},
         {"A", "B", "D", "add(D,3)", "add(B,2)", "add(A,1)"}},
        // Returning to a middle level closes only the deeper folder.
        {{folder("A", 0, true), folder("B", 1, true), secret("y", 2), secret("z", 1)},
         {"A", "B", "y", "add(B,2)", "z", "add(A,1)"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(describe(buildVaultRows(cases[i].first)), cases[i].second) << "case " << i;

    const auto rows = buildVaultRows(nested());
    EXPECT_EQ(std::get<AddRow>(rows[4]), (AddRow{"B", 2, "Name B"}));
    EXPECT_EQ(std::get<ItemRow>(rows[0]).row, nested()[0]);
}

TEST(TreeGuides, FlagsSayWhichLevelsRunOnBelowEachRow) {
    EXPECT_TRUE(treeGuides({}).empty());

    const GuideMap guides = treeGuides(nested());
    const GuideMap expected{
        {"A", {true}},
        {"x", {true, true}},
        {"B", {true, false}},
        {"y", {true, false, false}},
        {"C", {false}},
    };
    EXPECT_EQ(guides, expected);
    EXPECT_EQ(footerGuides(guides.at("B")), (GuideFlags{true, false, false}));
    EXPECT_EQ(footerGuides(guides.at("A")), (GuideFlags{true, false}));
    EXPECT_EQ(footerGuides({}), GuideFlags{});
}

TEST(TreeGuides, ALinkedSecretKeepsTheFlagsOfItsTopmostRow) {
    // s is linked into both A and B: under A another row follows, under B it is last.
    const std::vector<TreeRow> rows{folder("A", 0, true), secret("s", 1), secret("t", 1),
                                    folder("B", 0, true), secret("s", 1)};
    const GuideMap guides = treeGuides(rows);
    EXPECT_EQ(guides.at("s"), (GuideFlags{true, true}));
    EXPECT_EQ(guides.at("t"), (GuideFlags{true, false}));
    EXPECT_EQ(guides.at("B"), (GuideFlags{false}));
}

TEST(TreeGuides, AnItemRowWithMissingOrMisfitFlagsDrawsEveryLine) {
    const TreeRow y = secret("y", 2);
    EXPECT_EQ(itemGuides({}, y), (GuideFlags{true, true, true}));
    EXPECT_EQ(itemGuides({{"y", {true, false}}}, y), (GuideFlags{true, true, true}));
    EXPECT_EQ(itemGuides({{"y", {true, false, false}}}, y), (GuideFlags{true, false, false}));
}

}  // namespace ostrel::vault_rows_test
