// The vault screen of the whole program over a real vault in a private folder: its pages,
// the keyboard road through adding, renaming, moving, sorting and deleting, drops through
// the list's drag events, the move-or-copy sheet with its failures, and pictures.
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/app/screens/screen_factories.h"
#include "application/app/screens/vault_screen_notices.h"
#include "application/core/provider_ref.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/settings/settings_store.h"
#include "application/data/sync/device_sync.h"
#include "application/features/archive/view/archive_model.h"
#include "application/features/archive/view/archive_screen.h"
#include "application/features/devices/view/devices_screen.h"
#include "application/features/search/view/search_sheet.h"
#include "application/features/secret/view/add_sheet.h"
#include "application/features/secret/view/delete_sheet.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/features/secret/view/secret_history_screen.h"
#include "application/features/settings/view/archive_section.h"
#include "application/features/settings/view/settings_screen.h"
#include "application/features/sharing/view/qr_handshake_receive_screen.h"
#include "application/features/sharing/view/share_file_flow.h"
#include "application/features/sharing/view/share_sheet.h"
#include "application/features/vault/controller/row_values.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/controller/vault_tree_services.h"
#include "application/features/vault/view/lock_button.h"
#include "application/features/vault/view/lock_countdown.h"
#include "application/features/vault/view/move_or_copy_sheet.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/features/vault/view/sort_dialog.h"
#include "application/features/vault/view/sync_button.h"
#include "application/features/vault/view/vault_screen_routes.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/router/page_navigator.h"
#include "application/router/route_paths.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/folder_sheet.h"
#include "application/shared/linked_note.h"
#include "application/shared/secret_ui.h"
#include "application/shell/settings/settings.h"
#include "crypto/vault/vault_crypto.h"
#include "tests/application/features/support/fake_biometric_key.h"
#include "tests/application/features/vault/vault_screen_fixture.h"
#include "tests/support/qt/screenshot.h"
#include "tests/support/qt/sight.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QMenu>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace ostrel::vault_screen_test {

using namespace std::chrono_literals;
using test::runTask;
using test::WidgetDriver;

class VaultScreenTest : public test::VaultScreenFixture {
protected:
    VaultScreenTest() : VaultScreenFixture(QSize(900, 700)) {}

    void expand(const std::string& folderId) {
        const auto& rows = tree->state().rows();
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const TreeRow& r) { return r.ref.id == folderId; });
        ASSERT_NE(it, rows.end());
        if (!it->expanded) runTask(tree->toggle(*it));
    }

    // Drags a row of the list and lets go over `target`'s row at `fraction` of its height.
    void dropRow(const std::string& draggedId, const std::string& targetId, double fraction) {
        const int from = rowOf(draggedId);
        const int to = rowOf(targetId);
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
        std::unique_ptr<QMimeData> data(model()->mimeData({model()->index(from)}));
        ASSERT_TRUE(data);
        const QRect box = view()->visualRect(model()->index(to));
        const QPoint at(box.center().x(), box.top() + static_cast<int>(box.height() * fraction));
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &drop);
    }

    // The question open now (an answered one may linger until its deferred deletion).
    ConfirmDialog* openQuestion() const {
        for (ConfirmDialog* dialog : app->findChildren<ConfirmDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }

    ConfirmDialog* confirmation() {
        ConfirmDialog* dialog = nullptr;
        WidgetDriver::waitUntil([&] { return (dialog = openQuestion()) != nullptr; });
        return dialog;
    }

    std::set<std::string> holders(const std::string& id) { return runTask(tree->selection().foldersContaining(id)); }

    // A label under `root` reads `text`, or starts with it.
    static bool showsText(QWidget* root, const QString& text, bool prefix = true) {
        for (QLabel* label : root->findChildren<QLabel*>())
            if (label->isVisible() && (prefix ? label->text().startsWith(text) : label->text() == text)) return true;
        return false;
    }

    // Presses the button named `name` under `root` by keyboard: focus, then Space.
    bool pressNamed(QWidget* root, const QString& name) {
        QAbstractButton* button = root ? WidgetDriver::button(root, name) : nullptr;
        if (!button) return false;
        button->setFocus();
        key(button, Qt::Key_Space);
        return true;
    }

    // Waits until the page on top of the screen's navigator is a T.
    template <class T>
    T* topPage() {
        T* page = nullptr;
        WidgetDriver::waitUntil([&] { return (page = qobject_cast<T*>(screen->navigator()->top())) != nullptr; });
        return page;
    }

    // Picks an entry of the "More" menu.
    void openMenuEntry(const QString& label) {
        for (QAction* action : screen->moreButton()->menu()->actions())
            if (action->text() == label) action->trigger();
        WidgetDriver::pump();
    }
};

// A new vault's home folder is empty: the empty page with both add buttons and without
// the selection toggle; once something is in it, the tree.
TEST_F(VaultScreenTest, PagesFollowTheTree) {
    EXPECT_EQ(screen->page(), VaultScreen::Page::Empty);
    EXPECT_TRUE(screen->addButton()->isVisible());
    EXPECT_FALSE(screen->selectionToggle()->isVisible());
    EXPECT_TRUE(WidgetDriver::button(screen, VaultScreen::kFirstSecret));
    // The explanation is shown whole: its label is as tall as its wrapped lines need.
    QLabel* line = nullptr;
    for (QLabel* label : screen->findChildren<QLabel*>())
        if (label->text() == VaultScreen::kEmptyLine && label->isVisible()) line = label;
    ASSERT_TRUE(line);
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    EXPECT_GE(line->width(), QFontMetrics(line->font()).horizontalAdvance(VaultScreen::kEmptyLine) / 3);
    // The lock countdown has a strip of its own: it never lies over the pages.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->countdown()->text().has_value(); }));
    const QRect pill(screen->countdown()->mapTo(screen, QPoint()), screen->countdown()->size());
    const QRect pages(screen->navigator()->mapTo(screen, QPoint()), screen->navigator()->size());
    EXPECT_FALSE(pill.intersects(pages));
    EXPECT_TRUE(screen->rect().contains(pill));

    create("Mail", home(), crypto::NodeType::secret);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->page() == VaultScreen::Page::Tree; }));
    EXPECT_TRUE(screen->selectionToggle()->isVisible());
    EXPECT_EQ(view()->accessibleName(), VaultTreeView::kAccessibleName);
    EXPECT_EQ(model()->data(model()->index(0), Qt::DisplayRole).toString(), "Mail");
}

// The road a newcomer walks, by keyboard where the screen allows: a folder and a secret
// added through the real chooser, folder sheet and editor, the folder renamed, the secret
// opened, edited and looked back on, dragged into the folder and moved, the tree sorted,
// everything selected and deleted through the delete sheet, and found in the archive.
TEST_F(VaultScreenTest, NewcomerRoadByKeyboard) {
    // Ctrl+N, "Folder", a name and Enter.
    key(screen, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(pressNamed(topSheet<AddSheet>(), QStringLiteral("Folder")));
    FolderSheet* folderSheet = topSheet<FolderSheet>();
    ASSERT_TRUE(folderSheet);
    EXPECT_EQ(folderSheet->icon(), "folder");
    QTest::keyClicks(folderSheet->nameField(), QStringLiteral("  finance  "));
    WidgetDriver::click(folderSheet->iconCell(QStringLiteral("wallet")));
    key(folderSheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().rows().size() == 1; }));
    const TreeRow folder = tree->state().rows()[0];
    EXPECT_EQ(folder.ref.name, "Finance");  // trimmed, each word capitalised
    EXPECT_EQ(folder.ref.type, crypto::NodeType::folder);
    EXPECT_EQ(folder.ref.icon, "wallet");  // the icon picked in the folder sheet

    // Ctrl+N, "Secret": the editor, a title, a description, Ctrl+S.
    key(screen, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(pressNamed(topSheet<AddSheet>(), QStringLiteral("Secret")));
    SecretEditor* editor = topPage<SecretEditor>();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->titleField(), QStringLiteral("bank login"));
    QTest::keyClicks(editor->descriptionField(), QStringLiteral("the savings account"));
    editor->titleField()->setFocus();
    key(editor->titleField(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 0; }));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().rows().size() == 2; }));
    ASSERT_TRUE(rowNamed("Bank Login"));
    const TreeRow secret = *rowNamed("Bank Login");

    // F2 on the folder's row renames it.
    view()->setFocus();
    view()->setCurrentIndex(model()->index(rowOf(folder.ref.id)));
    key(view(), Qt::Key_F2);
    folderSheet = topSheet<FolderSheet>();
    ASSERT_TRUE(folderSheet);
    EXPECT_EQ(folderSheet->nameField()->text(), "Finance");
    folderSheet->nameField()->selectAll();
    QTest::keyClicks(folderSheet->nameField(), QStringLiteral("Money"));
    WidgetDriver::click(folderSheet->iconCell(QStringLiteral("bank")));
    key(folderSheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().rows()[0].ref.name == "Money"; }));
    EXPECT_EQ(tree->state().rows()[0].ref.icon, "bank");

    // Enter on the secret's row shows its details beneath it: the description and the
    // actions, inside the row's own grown tile.
    view()->setCurrentIndex(model()->index(rowOf(secret.ref.id)));
    const int lineHeight = view()->visualRect(model()->index(rowOf(secret.ref.id))).height();
    key(view(), Qt::Key_Return);
    QWidget* details = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return (details = screen->treeList()->detailsOf(secret.parentId, secret.ref.id)) && details->isVisible(); }));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return showsText(details, QStringLiteral("The savings account"), false); }));
    WidgetDriver::pump(20ms);
    const QRect rowBox = view()->visualRect(model()->index(rowOf(secret.ref.id)));
    EXPECT_GT(rowBox.height(), lineHeight);
    EXPECT_TRUE(rowBox.contains(details->geometry()));
    EXPECT_GE(details->geometry().top(), rowBox.top() + lineHeight - 1);

    // Edit from the details: the editor opens on the secret; a new title is saved.
    ASSERT_TRUE(pressNamed(details, QStringLiteral("Edit")));
    editor = topPage<SecretEditor>();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return editor->titleField()->text() == "Bank Login"; }));
    editor->titleField()->selectAll();
    QTest::keyClicks(editor->titleField(), QStringLiteral("Bank"));
    editor->titleField()->setFocus();
    key(editor->titleField(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 0; }));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return rowNamed("Bank").has_value(); }));

    // History from the details: created, then renamed; Esc goes back.
    details = screen->treeList()->detailsOf(secret.parentId, secret.ref.id);
    ASSERT_TRUE(details);
    ASSERT_TRUE(pressNamed(details, QStringLiteral("History")));
    SecretHistoryScreen* historyPage = topPage<SecretHistoryScreen>();
    ASSERT_TRUE(historyPage);
    // Newest first: the title change, then the creation.
    const auto headings = [&] {
        QStringList texts;
        for (QLabel* label : historyPage->findChildren<QLabel*>(QStringLiteral("heading"))) texts << label->text();
        return texts;
    };
    WidgetDriver::waitUntil([&] { return headings().size() >= 2; });
    const QStringList shown = headings();
    ASSERT_GE(shown.size(), 2) << shown.join(", ").toStdString();
    EXPECT_TRUE(shown.front().startsWith(SecretHistoryScreen::actionLabel(domain::HistoryAction::renamed)) ||
                shown.front().startsWith(SecretHistoryScreen::actionLabel(domain::HistoryAction::edited)))
        << shown.join(", ").toStdString();
    EXPECT_TRUE(shown.back().startsWith(SecretHistoryScreen::actionLabel(domain::HistoryAction::created)))
        << shown.join(", ").toStdString();
    key(historyPage, Qt::Key_Escape);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 0; }));

    // Dropping the secret on the folder opens the sheet with the folder ticked; Move.
    dropRow(secret.ref.id, folder.ref.id, 0.5);
    auto* sheet = topSheet<MoveOrCopySheet>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->loaded(); }));
    EXPECT_EQ(sheet->selected(), std::vector<std::string>{folder.ref.id});
    EXPECT_EQ(sheet->summaryText(), "1 selected: All secrets / Money");
    EXPECT_EQ(sheet->fromText(), "All secrets");
    ASSERT_TRUE(sheet->moveButton()->isEnabled());
    WidgetDriver::click(sheet->moveButton());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return app->sheets()->sheetCount() == 0; }));
    EXPECT_EQ(holders(secret.ref.id), std::set<std::string>{folder.ref.id});

    // Sort alphabetically from the "More" menu's dialog.
    screen->openSortDialog();
    SortDialog* sort = topSheet<SortDialog>();
    ASSERT_TRUE(sort);
    WidgetDriver::click(sort->choice(QStringLiteral("Alphabetically")));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->order() == SortOrder::alphabetical; }));
    EXPECT_TRUE(sort->choice(QStringLiteral("Alphabetically"))->isChecked());
    EXPECT_FALSE(view()->dragEnabled());  // only the manual order is dragged
    WidgetDriver::click(WidgetDriver::button(sort, SortDialog::kDone));

    // Select all and delete: the master chooses in the delete sheet, and everything goes
    // to the archive.
    WidgetDriver::click(screen->selectionToggle());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selectionMode(); }));
    ASSERT_TRUE(screen->selectionBar()->isVisible());
    EXPECT_FALSE(screen->addButton()->isVisible());
    WidgetDriver::click(screen->selectionBar()->action(SelectionBar::kSelectAll));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selection().size() >= 1; }));
    EXPECT_FALSE(screen->selectionBar()->action(SelectionBar::kSelectAll)->isEnabled());
    WidgetDriver::click(screen->selectionBar()->action(SelectionBar::kDelete));
    auto* deleteSheet = topSheet<DeleteSheet>();
    ASSERT_TRUE(deleteSheet);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return deleteSheet->deleteButton()->isEnabled(); }));
    WidgetDriver::click(deleteSheet->deleteButton());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().rows().empty(); }));
    EXPECT_FALSE(tree->state().selectionMode());

    // Preferences lists the archived items, where both wait.
    openMenuEntry(VaultScreen::kPreferencesEntry);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 1; }));
    ASSERT_TRUE(pressNamed(screen->navigator()->top(), ArchiveSection::kArchived));
    ArchiveScreen* archive = topPage<ArchiveScreen>();
    ASSERT_TRUE(archive);
    const auto lists = [&](const QString& name) {
        const QAbstractItemModel* model = archive->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data().toString() == name) return true;
        }
        return false;
    };
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return lists(QStringLiteral("Bank")); }));
    EXPECT_TRUE(lists(QStringLiteral("Money")));
}

// A folder moved into another folder is asked about first, and moves only on "Move".
TEST_F(VaultScreenTest, AFolderMovesIntoAnotherOnlyOnceConfirmed) {
    const std::string a = create("Alpha", home(), crypto::NodeType::folder);
    const std::string b = create("Beta", home(), crypto::NodeType::folder);
    rowOf(b);

    dropRow(a, b, 0.5);
    ConfirmDialog* dialog = confirmation();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), "Move \"Alpha\"?");
    WidgetDriver::click(WidgetDriver::button(dialog, ConfirmDialog::kCancel));
    WidgetDriver::pump(10ms);
    EXPECT_EQ(holders(a), std::set<std::string>{home()});

    dropRow(a, b, 0.5);
    dialog = confirmation();
    ASSERT_TRUE(dialog);
    WidgetDriver::click(WidgetDriver::button(dialog, VaultTreeList::kMove));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return holders(a) == std::set<std::string>{b}; }));

    // Reordering within its own folder asks nothing.
    const std::string c = create("Gamma", home(), crypto::NodeType::folder);
    dropRow(c, b, 0.1);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().rows()[0].ref.id == c; }));
    EXPECT_FALSE(openQuestion());
}

// "Copy" into two folders makes two independent copies; the original stays.
TEST_F(VaultScreenTest, CopyIntoTwoFoldersMakesTwoCopies) {
    const std::string a = create("Alpha", home(), crypto::NodeType::folder);
    const std::string b = create("Beta", home(), crypto::NodeType::folder);
    const std::string s = create("Token", home(), crypto::NodeType::secret);
    rowOf(s);
    dropRow(s, a, 0.5);
    auto* sheet = topSheet<MoveOrCopySheet>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->loaded(); }));
    EXPECT_EQ(sheet->folderItem(home())->text(1), MoveOrCopySheet::kAlreadyHere);
    sheet->folderItem(b)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(sheet->selected(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(sheet->summaryText(), "2 selected: All secrets / Alpha, All secrets / Beta");
    WidgetDriver::click(sheet->copyButton());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return app->sheets()->sheetCount() == 0; }));
    expand(a);
    expand(b);
    const auto& rows = tree->state().rows();
    const auto tokens = std::count_if(rows.begin(), rows.end(), [](const TreeRow& r) { return r.ref.name == "Token"; });
    EXPECT_EQ(tokens, 3);
    EXPECT_EQ(holders(s), std::set<std::string>{home()});
}

// A move or copy that does not happen (the chosen folder went away meanwhile) leaves the
// sheet open, its buttons usable again, and says so.
TEST_F(VaultScreenTest, AFailedMoveOrCopyKeepsTheSheetOpenAndSaysSo) {
    const std::string s = create("Token", home(), crypto::NodeType::secret);
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const std::string folder = create(move ? "Alpha" : "Beta", home(), crypto::NodeType::folder);
        dropRow(s, folder, 0.5);
        auto* sheet = topSheet<MoveOrCopySheet>();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->loaded(); }));
        ASSERT_EQ(sheet->selected(), std::vector<std::string>{folder});
        // The chosen folder goes to the archive meanwhile: the tree no longer places anything there.
        const auto& rows = tree->state().rows();
        runTask(tree->edits().deleteRow(*std::find_if(rows.begin(), rows.end(), [&](const TreeRow& r) { return r.ref.id == folder; })));
        WidgetDriver::click(move ? sheet->moveButton() : sheet->copyButton());
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !sheet->failureText().isEmpty(); }));
        EXPECT_TRUE(sheet->failureText().startsWith(move ? MoveOrCopySheet::kMoveFailed : MoveOrCopySheet::kCopyFailed));
        EXPECT_FALSE(sheet->busy());
        EXPECT_TRUE(sheet->cancelButton()->isEnabled());
        EXPECT_TRUE(sheet->moveButton()->isEnabled());
        EXPECT_EQ(app->sheets()->topSheet(), sheet);
        WidgetDriver::click(sheet->cancelButton());
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return app->sheets()->sheetCount() == 0; }));
    }
    EXPECT_EQ(holders(s), std::set<std::string>{home()});
}

// The app bar beyond the tree: no sync control while nothing is paired, search by button
// and Ctrl+F, the "More" menu's entries in order with the later screens saying they are
// not there yet, and Ctrl+L locking.
TEST_F(VaultScreenTest, TheAppBarReachesSearchTheMenusScreensAndTheLock) {
    create("Mail", home(), crypto::NodeType::secret);
    rowOf(tree->state().rows().empty() ? "" : tree->state().rows()[0].ref.id);
    EXPECT_FALSE(screen->syncButton()->isVisible());

    WidgetDriver::click(screen->searchButton());
    ASSERT_TRUE(topSheet<SearchSheet>());
    app->sheets()->topSheet()->dismiss();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return app->sheets()->sheetCount() == 0; }));
    WidgetDriver::pump(std::chrono::milliseconds(10));
    view()->setFocus();
    key(view(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(topSheet<SearchSheet>());
    app->sheets()->topSheet()->dismiss();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return app->sheets()->sheetCount() == 0; }));

    QStringList entries;
    for (QAction* action : screen->moreButton()->menu()->actions()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{VaultScreen::kSortEntry, VaultScreen::kPreferencesEntry,
                                    VaultScreen::kDevicesEntry, VaultScreen::kReceiveQrEntry,
                                    VaultScreen::kImportEntry}));
    openMenuEntry(VaultScreen::kPreferencesEntry);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return topPage<SettingsScreen>() != nullptr; }));
    key(screen->navigator()->top(), Qt::Key_Escape);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 0; }));

    // Linked devices opens its screen, which has nobody to list on a fresh vault.
    openMenuEntry(VaultScreen::kDevicesEntry);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 1; }));
    auto* devices = qobject_cast<DevicesScreen*>(screen->navigator()->top());
    ASSERT_TRUE(devices);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return devices->page() == DevicesScreen::Page::Empty; }));
    key(screen->navigator()->top(), Qt::Key_Escape);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 0; }));

    // Receive by QR code opens its page, which Esc closes.
    openMenuEntry(VaultScreen::kReceiveQrEntry);
    ASSERT_TRUE(topPage<QrHandshakeReceiveScreen>());
    key(screen->navigator()->top(), Qt::Key_Escape);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->navigator()->depth() == 0; }));
    // Import file asks for the file first.
    openMenuEntry(VaultScreen::kImportEntry);
    QPointer<QFileDialog> picker;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        picker = screen->window()->findChild<QFileDialog*>(ShareFileTexts::kOpenDialogName);
        return picker && picker->isVisible();
    }));
    QMetaObject::invokeMethod(picker, "reject");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !picker; }));
    // The dialog was a window of its own: the keys go to the vault's window again.
    screen->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));

    view()->setFocus();
    key(view(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(settlesOn(RoutePaths::kUnlock));
}

// Share sends what the selection covers and leaves selection mode; with nothing selected
// it, like Delete, cannot be used and is drawn muted, whatever its own colour.
TEST_F(VaultScreenTest, ShareSendsTheSelectionAndDisabledActionsAreMuted) {
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    rowOf(mail);
    WidgetDriver::click(screen->selectionToggle());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selectionMode(); }));
    QToolButton* share = screen->selectionBar()->action(SelectionBar::kShare);
    QToolButton* remove = screen->selectionBar()->action(SelectionBar::kDelete);
    ASSERT_TRUE(share);
    ASSERT_TRUE(remove);
    EXPECT_TRUE(share->isVisible());
    EXPECT_FALSE(share->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    const QColor muted = OstrelTheme::current().colors.textMuted;
    for (QToolButton* action : {share, remove})
        EXPECT_EQ(action->palette().color(QPalette::Disabled, QPalette::ButtonText), muted) << action->text().toStdString();

    tree->selection().toggleSelected(mail);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return share->isEnabled(); }));
    EXPECT_NE(remove->palette().color(QPalette::Active, QPalette::ButtonText), muted);
    WidgetDriver::click(share);
    ShareSheet* sheet = topSheet<ShareSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->view(), ShareSheet::View::Picker);
    EXPECT_FALSE(tree->state().selectionMode());
    sheet->dismiss();
}

// Where the screen hands work to the rest of the program, as a test sees it.
class RecordingRoutes final : public VaultScreenRoutes {
public:
    void openPreferences(QWidget*) override {}
    void openLinkedDevices(QWidget*) override {}
    void openReceiveByQr(QWidget*) override {}
    void importFile(QWidget*) override {}
    void shareItems(QWidget*, std::vector<std::string>) override {}
    void disableBiometrics(QWidget*, std::function<void(bool)> done) override {
        ++asked;
        done(answer);
    }
    bool answer = true;
    int asked = 0;
};

// A long press on the title turns biometric unlock off and says so; a click does nothing,
// and a refused prompt shows nothing.
TEST_F(VaultScreenTest, ALongPressOnTheTitleTurnsBiometricUnlockOff) {
    auto routes = std::make_shared<RecordingRoutes>();
    VaultScreen::Inputs inputs = vaultScreenInputs(container);
    inputs.routes = routes;
    VaultScreen own(std::move(inputs));
    WidgetDriver::show(own, QSize(700, 500));
    QLabel* title = own.title();
    const int hold = QGuiApplication::styleHints()->mousePressAndHoldInterval();

    QTest::mouseClick(title, Qt::LeftButton);
    WidgetDriver::pump(std::chrono::milliseconds(hold + 50));
    EXPECT_EQ(routes->asked, 0);

    for (const bool off : {false, true}) {
        routes->answer = off;
        QTest::mousePress(title, Qt::LeftButton);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return routes->asked == (off ? 2 : 1); }));
        QTest::mouseRelease(title, Qt::LeftButton);
        EXPECT_EQ(own.snackText(), off ? VaultScreen::kBiometricsOff : QString());
    }
}

class VaultScreenNoticeTest : public test::AppFixture {};

// A password that another device replaced is told as soon as the flag has loaded, and
// the flag is then cleared; a later report is told again.
TEST_F(VaultScreenNoticeTest, APasswordReplacedElsewhereIsToldAndCleared) {
    createVault();
    std::shared_ptr<OstrelDatabase> database = runTask(container.future(ostrelDatabaseProvider));
    VaultDao(*database).writeSetting(DeviceSync::kSupersededSetting, "1700000000000");
    startApp();
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    unlock();
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    VaultScreen* screen = vaultScreen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->snackText() == kCredentialSupersededNotice; }));
    std::shared_ptr<SettingsStore> store = runTask(container.future(settingsStoreProvider));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !store->credentialSuperseded(); }));

    screen->showSnack(QStringLiteral("Something else"));
    WidgetDriver::pump(50ms);
    EXPECT_EQ(screen->snackText(), QStringLiteral("Something else"));
    VaultDao(*database).writeSetting(DeviceSync::kSupersededSetting, "1700000000001");
    container.invalidate(credentialSupersededProvider);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->snackText() == kCredentialSupersededNotice; }));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !store->credentialSuperseded(); }));
}

class VaultScreenBiometricTest : public test::AppFixture {};

// Through the program's own routes: a long press whose biometric check fails turns
// nothing off and says nothing; one whose check passes turns it off and says so.
TEST_F(VaultScreenBiometricTest, ALongPressWhoseCheckFailsChangesNothing) {
    auto key = std::make_shared<test::FakeBiometricKey>();
    container.overrideWith(biometricUnlockKeyProvider,
                           [key](ProviderRef&) -> std::shared_ptr<crypto::BiometricUnlockKey> { return key; });
    ASSERT_TRUE(openVault());
    VaultScreen* screen = vaultScreen();
    ASSERT_TRUE(screen);
    std::shared_ptr<Settings> settings = container.read(settingsProvider);
    runTask(settings->biometricEnabled());
    key->stored = Bytes(32, 7);
    const auto hold = std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    for (const bool passes : {false, true}) {
        SCOPED_TRACE(passes ? "check passes" : "check fails");
        key->releases = passes;
        QTest::mousePress(screen->title(), Qt::LeftButton);
        WidgetDriver::pump(hold + 100ms);
        QTest::mouseRelease(screen->title(), Qt::LeftButton);
        if (passes) {
            EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->snackText() == VaultScreen::kBiometricsOff; }));
        } else {
            WidgetDriver::pump(50ms);
            EXPECT_EQ(screen->snackText(), QString());
        }
        EXPECT_EQ(settings->valueOrDefaults().biometricEnabled, !passes);
        EXPECT_EQ(key->forgotten, passes ? 1 : 0);
    }
}

// The search button is drawn in the accent colour while its sheet is open, and in the
// text colour again once it closes.
TEST_F(VaultScreenTest, TheSearchButtonIsAccentedWhileSearchIsOpen) {
    create("Mail", home(), crypto::NodeType::secret);
    // The colour of the glyph's solid pixels.
    const auto drawnIn = [&] {
        const QImage image = screen->searchButton()->icon().pixmap(QSize(24, 24)).toImage();
        QColor solid;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255) solid = image.pixelColor(x, y);
        return solid.rgb();
    };
    const QRgb accent = OstrelTheme::current().colors.accent.rgb();
    EXPECT_NE(drawnIn(), accent);
    WidgetDriver::click(screen->searchButton());
    ASSERT_TRUE(topSheet<SearchSheet>());
    EXPECT_EQ(drawnIn(), accent);
    app->sheets()->topSheet()->dismiss();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return app->sheets()->sheetCount() == 0; }));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return drawnIn() != accent; }));
    EXPECT_EQ(drawnIn(), OstrelTheme::current().colors.text.rgb());
}

// The tree's services with a vault file that cannot be read.
class UnreadableVault final : public VaultTreeServices {
public:
    static inline const std::string kWhy = "The vault file could not be read.";
    explicit UnreadableVault(std::shared_ptr<Session> session) : m_session(std::move(session)) {}
    std::shared_ptr<const crypto::VaultSession> session() override { return m_session->state(); }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override {
        throw std::runtime_error(kWhy);
        co_return std::shared_ptr<VaultRepository>();
    }
    std::optional<std::string> deviceName() override { return std::nullopt; }
    QCoro::Task<void> syncNow() override { co_return; }
    std::int64_t nowMs() override { return 0; }

private:
    std::shared_ptr<Session> m_session;
};

class VaultScreenErrorTest : public test::AppFixture {};

// A tree that cannot load shows the error page with the reason, and no tree.
TEST_F(VaultScreenErrorTest, AFailedLoadShowsTheErrorPageWithTheReason) {
    container.overrideWith(vaultTreeProvider, [](ProviderRef& ref) {
        std::shared_ptr<Session> session = ref.watchState(sessionProvider);
        auto tree = std::make_shared<VaultTree>(std::make_shared<UnreadableVault>(session));
        tree->build();
        return tree;
    });
    ASSERT_TRUE(openVault());
    VaultScreen* screen = vaultScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->page() == VaultScreen::Page::Error; }));
    bool title = false;
    bool why = false;
    for (QLabel* label : screen->findChildren<QLabel*>()) {
        if (!label->isVisible()) continue;
        title |= label->text() == VaultScreen::kCouldNotOpen;
        why |= label->text() == QString::fromStdString(UnreadableVault::kWhy);
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(why);
    EXPECT_FALSE(screen->addButton()->isVisible());
}

// A secret linked into a second folder (as a merge from another device leaves it) names
// both places in its details; one linked nowhere else shows no note.
TEST_F(VaultScreenTest, ASecretLinkedIntoTwoFoldersNamesBothInItsDetails) {
    const std::string alpha = create("Alpha", home(), crypto::NodeType::folder);
    const std::string token = create("Token", home(), crypto::NodeType::secret);
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    rowOf(token);
    std::shared_ptr<const OpenNode> folder = tree->opened(alpha);
    ASSERT_TRUE(folder);
    crypto::NodePayload linked = folder->payload;
    linked.children.push_back(crypto::ChildRef{token, "Token", crypto::NodeType::secret, "", std::nullopt, 1});
    std::shared_ptr<OstrelDatabase> database = runTask(container.future(ostrelDatabaseProvider));
    VaultDao(*database).writeNode(container.read(vaultCryptoProvider)->sealNode(alpha, folder->key, linked));
    runTask(tree->reload());
    container.read(linkedPathsProvider)->refresh();

    for (const std::string& id : {token, mail}) {
        const auto& rows = tree->state().rows();
        const TreeRow row = *std::find_if(rows.begin(), rows.end(), [&](const TreeRow& r) { return r.ref.id == id; });
        runTask(tree->toggle(row));
        QWidget* details = nullptr;
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (details = screen->treeList()->detailsOf(row.parentId, id)); }));
        if (id == mail) {
            WidgetDriver::pump(20ms);
            EXPECT_FALSE(details->findChild<LinkedNote*>());
            continue;
        }
        LinkedNote* note = nullptr;
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return (note = details->findChild<LinkedNote*>()) != nullptr; }));
        EXPECT_EQ(note->shownPaths().size(), 2);
    }
}

// The masked preference reaches details already open: turning it on hides their values.
TEST_F(VaultScreenTest, OpenDetailsFollowTheMaskedPreference) {
    const std::string mail = create("Mail", home(), crypto::NodeType::secret);
    rowOf(mail);
    runTask(container.read(settingsProvider)->setMaskedByDefault(false));
    runTask(tree->toggle(tree->state().rows()[0]));
    SecretDetailsView* details = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        return (details = qobject_cast<SecretDetailsView*>(screen->treeList()->detailsOf(home(), mail))) != nullptr;
    }));
    EXPECT_TRUE(details->revealed("f0"));
    runTask(container.read(settingsProvider)->setMaskedByDefault(true));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !details->revealed("f0"); }));
}

// Back (Esc) in selection mode leaves selection mode and stays on the screen.
TEST_F(VaultScreenTest, BackInSelectionModeLeavesIt) {
    create("Mail", home(), crypto::NodeType::secret);
    rowOf(tree->state().rows().empty() ? "" : tree->state().rows()[0].ref.id);
    WidgetDriver::click(screen->selectionToggle());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selectionMode(); }));
    EXPECT_EQ(screen->selectionToggle()->toolTip(), VaultScreen::kDoneSelecting);
    view()->setFocus();
    key(view(), Qt::Key_Escape);
    EXPECT_FALSE(tree->state().selectionMode());
    EXPECT_EQ(vaultScreen(), screen);
    EXPECT_FALSE(screen->selectionBar()->isVisible());
}

// What a person sees, in light and dark: the empty vault, a populated tree, selection
// mode, the move sheet and the folder sheet.
TEST_F(VaultScreenTest, Screenshots) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        runTask(container.read(settingsProvider)->setThemeMode(dark ? "dark" : "light"));
        WidgetDriver::pump(50ms);
        if (!dark) test::lookAt(*app, QStringLiteral("vault_empty") + suffix);
        if (!dark) {
            const std::string work = create("Work", home(), crypto::NodeType::folder);
            const std::string servers = create("Servers", work, crypto::NodeType::folder);
            const std::string ssh = create("Build server", servers, crypto::NodeType::secret);
            create("Payroll", work, crypto::NodeType::secret);
            create("Personal", home(), crypto::NodeType::folder);
            runTask(tree->edits().copyTo({work}, servers, ssh));
            expand(work);
            expand(servers);
        }
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return model()->rowCount() >= 7; }));
        WidgetDriver::pump(50ms);
        test::lookAt(*app, QStringLiteral("vault_tree") + suffix);
        // The first row's name stands out from its tile.
        const QImage shot = view()->viewport()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QRect first = view()->visualRect(model()->index(0));
        const QColor tile = shot.pixelColor(QPoint(first.left() + 4, first.center().y()) * ratio);
        double best = 1;
        for (int x = first.left() + 48; x < first.left() + 160; ++x)
            for (int y = first.top() + 14; y < first.bottom() - 14; ++y)
                best = std::max(best, test::contrastRatio(shot.pixelColor(QPoint(x, y) * ratio), tile));
        EXPECT_GE(best, 3.0);

        // An expanded secret's details sit inside its own tile, above the next row.
        {
            const auto& rows = tree->state().rows();
            const TreeRow payroll =
                *std::find_if(rows.begin(), rows.end(), [](const TreeRow& r) { return r.ref.name == "Payroll"; });
            if (!payroll.expanded) runTask(tree->toggle(payroll));
            QWidget* details = nullptr;
            ASSERT_TRUE(WidgetDriver::waitUntil([&] {
                return (details = screen->treeList()->detailsOf(payroll.parentId, payroll.ref.id)) && details->isVisible();
            }));
            WidgetDriver::pump(50ms);
            const int row = rowOf(payroll.ref.id);
            const QRect box = view()->visualRect(model()->index(row));
            EXPECT_TRUE(box.contains(details->geometry()));
            if (row + 1 < model()->rowCount()) {
                EXPECT_LE(details->geometry().bottom(), view()->visualRect(model()->index(row + 1)).top());
            }
            test::lookAt(*app, QStringLiteral("vault_details") + suffix);
            runTask(tree->toggle(*std::find_if(tree->state().rows().begin(), tree->state().rows().end(),
                                               [](const TreeRow& r) { return r.ref.name == "Payroll"; })));
        }

        WidgetDriver::click(screen->selectionToggle());
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return tree->state().selectionMode(); }));
        WidgetDriver::pump(20ms);
        test::lookAt(*app, QStringLiteral("vault_selection") + suffix);
        WidgetDriver::click(screen->selectionToggle());
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !tree->state().selectionMode(); }));

        const auto& rows = tree->state().rows();
        const TreeRow payroll = *std::find_if(rows.begin(), rows.end(), [](const TreeRow& r) { return r.ref.name == "Payroll"; });
        const TreeRow personal = *std::find_if(rows.begin(), rows.end(), [](const TreeRow& r) { return r.ref.name == "Personal"; });
        dropRow(payroll.ref.id, personal.ref.id, 0.5);
        auto* sheet = topSheet<MoveOrCopySheet>();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return sheet->loaded(); }));
        WidgetDriver::pump(20ms);
        // The screen lies under the sheet's scrim: what must read well is the sheet.
        test::saveScreenshot(*app, QStringLiteral("vault_move_sheet") + suffix);
        test::lookAt(*sheet, QStringLiteral("vault_move_sheet_alone") + suffix, {.backdrop = false});
        sheet->dismiss();

        view()->setCurrentIndex(model()->index(rowOf(personal.ref.id)));
        view()->setFocus();
        key(view(), Qt::Key_F2);
        auto* folderSheet = topSheet<FolderSheet>();
        ASSERT_TRUE(folderSheet);
        WidgetDriver::pump(20ms);
        test::saveScreenshot(*app, QStringLiteral("vault_folder_sheet") + suffix);
        test::lookAt(*folderSheet, QStringLiteral("vault_folder_sheet_alone") + suffix, {.backdrop = false});
        folderSheet->dismiss();
        WidgetDriver::pump(10ms);
    }
}

}  // namespace ostrel::vault_screen_test
