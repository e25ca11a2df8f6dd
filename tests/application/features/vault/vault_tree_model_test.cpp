/*
 * Checks the list model that turns a tree's flat rows into what a view shows, adding a closing
 * "add" row after the contents of each expanded folder. Tests pass whole row lists to setRows()
 * and compare the visible order and the signals sent, since the model works out the difference
 * itself. Chips, links and selection are set separately and matched to rows by node id. Row
 * numbers in the checks count closing rows, so they can differ from positions in the input.
 */
#include "application/features/vault/view/vault_tree_model.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "tests/application/features/vault/tree_row_maker.h"
#include "tests/support/qt/qt_app.h"

namespace ostrel::vault_tree_model_test {

namespace {

TreeRow folder(const char* id, const char* parent, int depth, bool expanded) {
    return test::treeRow(id, parent, depth, crypto::NodeType::folder, expanded);
}
TreeRow secret(const char* id, const char* parent, int depth) {
    return test::treeRow(id, parent, depth, crypto::NodeType::secret);
}

// A (expanded) > x, B (expanded) > y; C collapsed.
std::vector<TreeRow> nested(bool bExpanded = true) {
    // The input is already flattened, so a collapsed B comes without its child y. Top-level rows
    // name "h" as their parent, which is not a row itself.
    std::vector<TreeRow> rows{folder("A", "h", 0, true), secret("x", "A", 1), folder("B", "A", 1, bExpanded)};
    if (bExpanded) rows.push_back(secret("y", "B", 2));
    rows.push_back(folder("C", "h", 0, false));
    return rows;
}

QStringList shown(const VaultTreeModel& model) {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) {
        const auto index = model.index(i);
        const bool add = model.data(index, VaultTreeModel::KindRole).toInt() ==
                         static_cast<int>(VaultTreeModel::RowKind::Add);
        // A closing row reports the id of the folder it closes, so without the prefix it would
        // look the same as the folder's own row.
        out << (add ? "add:" : "") + model.data(index, VaultTreeModel::NodeIdRole).toString();
    }
    return out;
}

struct VaultTreeModelTest : ::testing::Test {
    VaultTreeModelTest() { test::qtApp(); }
    VaultTreeModel model;
    // Listens to the model throughout each test and aborts on an inconsistent change, so tests
    // that compare only contents check the signals as well. Declared after the model, it is
    // destroyed before it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

}  // namespace

TEST_F(VaultTreeModelTest, ShowsRowsWithClosingRowsAndTheirGuides) {
    model.setRows(nested());
    // Five input rows give seven: the closing rows come innermost first, B's and then A's, and the
    // collapsed C gets none.
    EXPECT_EQ(shown(model), (QStringList{"A", "x", "B", "y", "add:B", "add:A", "C"}));
    // One flag for each level down to the row's own: B at depth 1 has two. The first is true, as C
    // still follows A; the second is false, as B is the last child of A.
    EXPECT_EQ(model.entry(2).guides, (GuideFlags{true, false}));
    EXPECT_EQ(model.entry(4).guides, (GuideFlags{true, false, false}));  // add(B): B's flags and a false own level
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "Name A");
    EXPECT_EQ(model.data(model.index(5), Qt::DisplayRole).toString(), "Add to Name A");
    // Closing rows belong to the model alone, so the five rows come back exactly as they were
    // given.
    EXPECT_EQ(model.treeRows(), nested());
}

// Expanding or collapsing a folder touches its own row and inserts or removes only the
// rows below it; the rest of the list stays as it is.
TEST_F(VaultTreeModelTest, ExpandingAndCollapsingChangeOnlyTheRowsThatDiffer) {
    // Collapsed, the list is A, x, B, add:A, C. Expanding B must put y and add:B at 3 and 4 in a
    // single insertion and push the last two rows down.
    model.setRows(nested(false));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.setRows(nested(true));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 3);  // y and add(B)
    EXPECT_EQ(inserted[0][2].toInt(), 4);
    EXPECT_EQ(removed.size(), 0);
    ASSERT_EQ(changed.size(), 1);  // B's chevron and guides
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);
    EXPECT_EQ(shown(model), (QStringList{"A", "x", "B", "y", "add:B", "add:A", "C"}));

    // Cleared so that the counts below cover only the collapse. The reset spy is left alone and so
    // covers both directions.
    inserted.clear();
    changed.clear();
    model.setRows(nested(false));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 3);
    EXPECT_EQ(removed[0][2].toInt(), 4);
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(shown(model), (QStringList{"A", "x", "B", "add:A", "C"}));
}

// A changed row after the replaced middle is announced at its new place.
TEST_F(VaultTreeModelTest, ChangedRowsAfterTheMiddleAreNamedWhereTheyNowAre) {
    model.setRows({folder("A", "h", 0, false), secret("s", "h", 0), folder("C", "h", 0, false)});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto rows = std::vector<TreeRow>{folder("A", "h", 0, true), secret("a1", "A", 1), secret("a2", "A", 1),
                                     secret("s", "h", 0), folder("C", "h", 0, false)};
    // C is at 4 in the input but at 5 in the list, because A's closing row comes before s.
    rows[4].ref.name = "Renamed";
    model.setRows(rows);
    EXPECT_EQ(shown(model), (QStringList{"A", "a1", "a2", "add:A", "s", "C"}));
    // One change is for A, now expanded, and one for C. C stood at 2 and three rows went in before
    // it, so its signal must name row 5; s only moved and is not reported.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1][0].toModelIndex().row(), 5);
    EXPECT_EQ(model.data(changed[1][0].toModelIndex(), Qt::DisplayRole).toString(), "Renamed");
}

TEST_F(VaultTreeModelTest, ReordersClearsAndRefillsUnderTheTester) {
    model.setRows(nested());
    auto sorted = nested();
    std::reverse(sorted.begin(), sorted.end());
    // Depth 0 and collapsed everywhere turns the reversed rows into a valid flat list without
    // closing rows. Left expanded, A and B would each get one.
    for (auto& r : sorted) r.depth = 0, r.expanded = false;
    model.setRows(sorted);
    EXPECT_EQ(shown(model), (QStringList{"C", "y", "B", "x", "A"}));
    // Emptying and refilling cover the edges of the comparison, where one side has no rows at all.
    // The refill gives five rows and two closing ones.
    model.setRows({});
    EXPECT_EQ(model.rowCount(), 0);
    model.setRows(nested());
    EXPECT_EQ(model.rowCount(), 7);
}

TEST_F(VaultTreeModelTest, ChipsLinksAndChecksComeFromTheirSources) {
    model.setRows(nested());
    model.setProfileChips({{"x", {"Work", "Kids"}}});
    model.setLinkedPaths({{"x", {"/A", "/B"}}, {"y", {"/A/B"}}, {"B", {"/A", "/C"}}});
    // The first function gives the check state for an id, the second whether it can be selected.
    // C, the only id refused, stands at row 6.
    model.setSelection({true, [](const std::string& id) { return id == "A" ? CheckState::partial : CheckState::none; },
                        [](const std::string& id) { return id != "C"; }});
    const auto at = [&](int row, int role) { return model.data(model.index(row), role); };
    EXPECT_EQ(at(1, VaultTreeModel::ProfileChipsRole).toStringList(), (QStringList{"Work", "Kids"}));
    // Two paths count as 2 for the secret x. A single path gives 0 for y, and B gives 0 in spite
    // of its two paths because it is a folder.
    EXPECT_EQ(at(1, VaultTreeModel::LinkedCountRole).toInt(), 2);
    EXPECT_EQ(at(3, VaultTreeModel::LinkedCountRole).toInt(), 0);  // linked into one folder only
    EXPECT_EQ(at(2, VaultTreeModel::LinkedCountRole).toInt(), 0);  // folders never show the badge
    EXPECT_EQ(at(0, VaultTreeModel::CheckRole).toInt(), static_cast<int>(CheckState::partial));
    EXPECT_FALSE(at(6, VaultTreeModel::SelectableRole).toBool());
}

// A dragged row travels with the profile of its tree; data that did not come from a tree
// list of this program (another program's, with the same type) is no row.
TEST_F(VaultTreeModelTest, DraggedRowsTravelOnlyInsideTheProgram) {
    model.setRows(nested());
    model.setProfileId("p1");
    // mimeData() hands ownership to the caller, hence the unique_ptr. Row 3 is y in the list and
    // in the input alike, since no closing row comes before it.
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(3)}));
    ASSERT_TRUE(VaultTreeModel::dragged(data.get()));
    EXPECT_EQ(VaultTreeModel::dragged(data.get())->row(), nested()[3]);
    EXPECT_EQ(VaultTreeModel::dragged(data.get())->profileId(), "p1");
    // Row and column -1 with an invalid parent are how Qt reports a drop that is on no particular
    // item.
    EXPECT_TRUE(model.canDropMimeData(data.get(), Qt::MoveAction, -1, -1, {}));
    EXPECT_EQ(model.mimeData({model.index(4)}), nullptr);  // a closing row is not dragged

    QMimeData foreign;
    // Same type and same bytes, but in a plain QMimeData. The refusal shows that a row is
    // recognised by the object carrying it and not by its content.
    foreign.setData(VaultTreeModel::kRowMime, data->data(VaultTreeModel::kRowMime));
    EXPECT_FALSE(VaultTreeModel::dragged(&foreign));
    EXPECT_FALSE(model.canDropMimeData(&foreign, Qt::MoveAction, -1, -1, {}));
}

}  // namespace ostrel::vault_tree_model_test
