// The vault browser with the keyboard alone: every key goes where the user's typing goes
// (the focused control), never to a widget the test picks. A folder and a secret are
// made, the secret moved into the folder and deleted; Ctrl+A selects everything in
// selection mode.

#include "application/features/secret/view/add_sheet.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/move_or_copy_sheet.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/router/page_navigator.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/folder_sheet.h"
#include "application/shared/sheet_host.h"
#include "tests/application/features/vault/vault_screen_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace ostrel::keyboard_road_test {

using test::runTask;
using test::WidgetDriver;

class KeyboardRoadTest : public test::VaultScreenFixture {
protected:
    static QWidget* focused() { return QApplication::focusWidget(); }

    // One key, to whatever has the keyboard now; false when nothing has it.
    static bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* to = focused();
        if (!to) return false;
        QTest::keyClick(to, key, modifiers);
        WidgetDriver::pump();
        return true;
    }
    static bool type(const QString& text) {
        QWidget* to = focused();
        if (!to) return false;
        QTest::keyClicks(to, text);
        WidgetDriver::pump();
        return true;
    }

    // The sheet on top is a T and holds the keyboard.
    template <class T>
    T* focusedSheet() {
        T* sheet = nullptr;
        WidgetDriver::waitUntil([&] {
            sheet = qobject_cast<T*>(app->sheets()->topSheet());
            return sheet && focused() && sheet->isAncestorOf(focused());
        });
        return sheet;
    }

    // The keyboard is on the screen's own page again, so its shortcuts answer.
    bool keyboardOnTheScreen() {
        return WidgetDriver::waitUntil([&] {
            return app->sheets()->sheetCount() == 0 && focused() && screen->isAncestorOf(focused());
        });
    }

    // Walks the tree with Home and Down until the row named `name` is current.
    bool goTo(const QString& name) {
        if (focused() != view() || !press(Qt::Key_Home)) return false;
        for (int step = 0; step < 12; ++step) {
            const QModelIndex current = view()->currentIndex();
            if (current.isValid() && model()->data(current, Qt::DisplayRole).toString() == name) return true;
            press(Qt::Key_Down);
        }
        return false;
    }
};

TEST_F(KeyboardRoadTest, AFolderAndASecretAreMadeMovedAndDeletedByKeyboardAlone) {
    ASSERT_TRUE(keyboardOnTheScreen());

    // Ctrl+N, Enter on "Folder", a name, Enter.
    ASSERT_TRUE(press(Qt::Key_N, Qt::ControlModifier));
    ASSERT_TRUE(focusedSheet<AddSheet>());
    ASSERT_TRUE(press(Qt::Key_Return));
    ASSERT_TRUE(focusedSheet<FolderSheet>());
    ASSERT_TRUE(type(QStringLiteral("work")));
    ASSERT_TRUE(press(Qt::Key_Return));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return rowNamed("Work").has_value(); }));
    const TreeRow folder = *rowNamed("Work");

    // Ctrl+N again, Tab to "Secret", Enter: the editor, typed straight into its title.
    ASSERT_TRUE(keyboardOnTheScreen());
    ASSERT_TRUE(press(Qt::Key_N, Qt::ControlModifier));
    ASSERT_TRUE(focusedSheet<AddSheet>());
    ASSERT_TRUE(press(Qt::Key_Tab));
    ASSERT_TRUE(press(Qt::Key_Return));
    SecretEditor* editor = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        return (editor = qobject_cast<SecretEditor*>(screen->navigator()->top())) && focused() &&
               editor->isAncestorOf(focused());
    }));
    ASSERT_TRUE(type(QStringLiteral("bank")));
    EXPECT_EQ(editor->titleField()->text(), "Bank");
    ASSERT_TRUE(press(Qt::Key_S, Qt::ControlModifier));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 0 && rowNamed("Bank"); }));
    const TreeRow secret = *rowNamed("Bank");

    // In the tree, Ctrl+M on the secret: "Move or copy", the folders under the keyboard.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return focused() == screen->treeList()->view(); }));
    ASSERT_TRUE(goTo(QStringLiteral("Bank")));
    ASSERT_TRUE(press(Qt::Key_M, Qt::ControlModifier));
    MoveOrCopySheet* sheet = focusedSheet<MoveOrCopySheet>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->loaded() && focused() == sheet->folderList(); }));
    // Open the folder that holds it, down to "Work", tick it, Tab to "Move", Enter.
    ASSERT_TRUE(press(Qt::Key_Right));
    ASSERT_TRUE(press(Qt::Key_Down));
    ASSERT_EQ(sheet->folderList()->currentItem(), sheet->folderItem(folder.ref.id));
    ASSERT_TRUE(press(Qt::Key_Space));
    EXPECT_EQ(sheet->selected(), std::vector<std::string>{folder.ref.id});
    while (focused() != static_cast<QWidget*>(sheet->moveButton()) && sheet->isAncestorOf(focused()))
        ASSERT_TRUE(press(Qt::Key_Tab));
    ASSERT_TRUE(press(Qt::Key_Return));
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return runTask(tree->selection().foldersContaining(secret.ref.id)) == std::set<std::string>{folder.ref.id}; }));

    // Into the folder (Right opens it), down to the secret, Delete, Enter confirms.
    ASSERT_TRUE(keyboardOnTheScreen());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return focused() == screen->treeList()->view(); }));
    ASSERT_TRUE(goTo(QStringLiteral("Work")));
    if (!rowNamed("Work")->expanded) {
        ASSERT_TRUE(press(Qt::Key_Right));
    }
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return model()->rowOfNode(secret.ref.id) >= 0; }));
    ASSERT_TRUE(goTo(QStringLiteral("Bank")));
    ASSERT_TRUE(press(Qt::Key_Delete));
    ConfirmDialog* question = focusedSheet<ConfirmDialog>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->title(), "Delete 1 item?");
    ASSERT_TRUE(press(Qt::Key_Return));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !rowNamed("Bank").has_value() && tree->state().rows().size() >= 1; }));
    EXPECT_TRUE(runTask(tree->selection().foldersContaining(secret.ref.id)).empty());

    // The screen still answers its keys after all those sheets.
    ASSERT_TRUE(keyboardOnTheScreen());
    ASSERT_TRUE(press(Qt::Key_N, Qt::ControlModifier));
    ASSERT_TRUE(focusedSheet<AddSheet>());
    ASSERT_TRUE(press(Qt::Key_Escape));
    EXPECT_TRUE(keyboardOnTheScreen());
}

// The header's promise: in selection mode Ctrl+A selects every row shown.
TEST_F(KeyboardRoadTest, CtrlASelectsEverythingInSelectionMode) {
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        ASSERT_FALSE(runTask(tree->edits().create(name, *tree->state().homeRootId(), crypto::NodeType::secret)).error);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().rows().size() == 3; }));
    ASSERT_TRUE(keyboardOnTheScreen());
    // Outside selection mode Ctrl+A selects nothing.
    ASSERT_TRUE(press(Qt::Key_A, Qt::ControlModifier));
    EXPECT_TRUE(tree->state().selection().empty());
    WidgetDriver::click(screen->selectionToggle());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selectionMode(); }));
    ASSERT_TRUE(keyboardOnTheScreen());
    ASSERT_TRUE(press(Qt::Key_A, Qt::ControlModifier));
    // Every row shown is ticked (the bar's "Select all" has nothing left to do).
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selection().size() >= 3; }))
        << tree->state().selection().size() << " selected, focus on "
        << (focused() ? focused()->metaObject()->className() : "nothing");
    EXPECT_FALSE(screen->selectionBar()->action(SelectionBar::kSelectAll)->isEnabled());
}

}  // namespace ostrel::keyboard_road_test
