// Deleting a selection through the real vault screen at 1280x720: ticks on the rows, the
// selection bar's Delete, the delete sheet's choices, and what is left in the vault.
#include "application/features/secret/view/delete_choice_model.h"
#include "application/features/secret/view/delete_sheet.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "tests/application/features/vault/vault_screen_fixture.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

namespace ostrel::test {
namespace {

class VaultSelectionDeleteTest : public VaultScreenFixture {
protected:
    // Presses the key on the node's row, the row made current first, as a keyboard user does.
    void pressOnRow(const std::string& id, Qt::Key pressed) {
        const int row = rowOf(id);
        ASSERT_GE(row, 0);
        view()->setFocus();
        view()->setCurrentIndex(model()->index(row));
        key(view(), pressed);
    }

    // Ticks the node's row by keyboard.
    void tickRow(const std::string& id) { pressOnRow(id, Qt::Key_Space); }

    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (const TreeRow& row : tree->state().rows()) names.push_back(row.ref.name);
        return names;
    }

    // The delete sheet on top, once its plan is made; null when it never is.
    DeleteSheet* plannedDeleteSheet() {
        DeleteSheet* sheet = topSheet<DeleteSheet>();
        return sheet && WidgetDriver::waitUntil([&] { return sheet->plan() != nullptr; }) ? sheet : nullptr;
    }

    // The sheet has a label reading `title`.
    static bool titled(DeleteSheet* sheet, const QString& title) {
        for (QLabel* label : sheet->findChildren<QLabel*>())
            if (label->text() == title) return true;
        return false;
    }
};

// Both top-level secrets ticked, the empty folder beside them not: the sheet offers the two
// and the folder stays in the vault.
TEST_F(VaultSelectionDeleteTest, DeletingEveryTopLevelSecretLeavesTheUntickedFolder) {
    const std::string bank = create("Bank Login", home(), crypto::NodeType::secret);
    const std::string email = create("Email", home(), crypto::NodeType::secret);
    const std::string work = create("Work", home(), crypto::NodeType::folder);
    WidgetDriver::click(screen->selectionToggle());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selectionMode(); }));
    tickRow(bank);
    tickRow(email);
    EXPECT_EQ(tree->state().selection().size(), 2u);

    WidgetDriver::click(screen->selectionBar()->action(SelectionBar::kDelete));
    DeleteSheet* sheet = plannedDeleteSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(titled(sheet, "Delete \"2 items\"?"));
    EXPECT_TRUE(sheet->plan()->targets().folderIds.empty());
    ASSERT_EQ(sheet->plan()->targets().secrets.size(), 2u);

    // At this size the sheet shows the blocks and their choices above its buttons.
    WidgetDriver::pump();
    QListView* list = sheet->choiceList();
    EXPECT_GE(list->viewport()->height(), 4 * 48);
    const QModelIndex choice =
        sheet->choices()->index(sheet->choices()->rowOf(bank, DeleteChoiceModel::Kind::Everywhere));
    EXPECT_EQ(choice.data().toString(), "Delete from your vault");
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(choice)));
    EXPECT_LT(list->mapTo(sheet, QPoint(0, list->height())).y(), sheet->deleteButton()->mapTo(sheet, QPoint()).y() + 1);

    WidgetDriver::click(sheet->deleteButton());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return rowNames() == std::vector<std::string>{"Work"}; }));
    EXPECT_EQ(tree->state().rows().front().ref.id, work);
    EXPECT_FALSE(tree->state().selectionMode());
}

// Delete on a folder's row asks per secret inside, and the folder leaves with what it held:
// nothing it held is left showing at the top level.
TEST_F(VaultSelectionDeleteTest, DeletingAFolderTakesWhatItHeldWithIt) {
    const std::string work = create("Work", home(), crypto::NodeType::folder);
    create("Email", home(), crypto::NodeType::secret);
    CreateResult payroll = runTask(tree->edits().create("Payroll", work, crypto::NodeType::secret));
    ASSERT_FALSE(payroll.error);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().rows().size() >= 2; }));

    pressOnRow(work, Qt::Key_Delete);
    DeleteSheet* sheet = plannedDeleteSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(titled(sheet, "Delete \"Work\"?"));
    ASSERT_EQ(sheet->plan()->targets().secrets.size(), 1u);

    WidgetDriver::click(sheet->deleteButton());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return rowNames() == std::vector<std::string>{"Email"}; }));
    runTask(tree->reload());
    EXPECT_EQ(rowNames(), std::vector<std::string>{"Email"});
}

}  // namespace
}  // namespace ostrel::test
