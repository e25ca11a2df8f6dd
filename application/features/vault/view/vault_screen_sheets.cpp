/*
 * Opens the vault screen's sheets and dialogs and turns their answers into edits of the tree,
 * calls to the routes or snack messages. Work that waits for an answer runs either as a coroutine
 * detached on the screen or in a dialog's callback. Both hold the screen weakly and test it before
 * using it again, because locking deletes it while a sheet may still be open. The coroutines also
 * share ownership of the tree, which so outlasts each wait. Deleting a folder or a selection takes
 * a different path for the master.
 */
#include "application/features/vault/view/vault_screen_sheets.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "application/core/async/detach.h"
#include "application/features/search/view/search_sheet.h"
#include "application/features/secret/view/delete_sheet.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/add_to_profile.h"
#include "application/features/vault/view/centred_page.h"
#include "application/features/vault/view/move_or_copy_sheet.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/features/vault/view/sort_dialog.h"
#include "application/features/vault/view/vault_app_bar.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/features/vault/view/vault_screen_context.h"
#include "application/features/vault/view/vault_screen_routes.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/router/page_navigator.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/folder_sheet.h"
#include "application/shared/haptics.h"
#include "application/shell/session/session.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

// Without a session, or with a session that has no state, the answer is false, so callers then
// take the path for everyone but the master.
bool VaultScreenContext::isMaster() const {
    return session && session->state() && session->state()->payload().isMaster;
}

namespace {

// The folder's row in the own tree as shown; none without a tree or such a row.
std::optional<TreeRow> folderRow(const VaultScreenContext& context, const std::string& folderId) {
    if (!context.tree) return std::nullopt;
    const auto& rows = context.tree->state().rows();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const TreeRow& r) { return r.ref.id == folderId; });
    // The row is handed back as a copy, since the rows it was found in may change while a sheet
    // about it is open.
    if (row == rows.end()) return std::nullopt;
    return *row;
}

}  // namespace

VaultScreenSheets::VaultScreenSheets(VaultScreenContext& context) : m_context(context) {}

void VaultScreenSheets::openSearch() {
    // The bar's flag doubles as the guard against a second sheet. A QCoro task runs at once up to
    // its first suspension, so the flag is already set when this method returns, and pressing
    // Ctrl+F twice opens one sheet.
    if (!m_context.tree || m_context.bar->searchOpen()) return;
    // The lambda captures nothing on purpose: captures live in the closure, which is gone once
    // this method returns, while parameters are copied into the coroutine's frame and last as long
    // as it does. The other coroutines here need the same form.
    auto run = [](QPointer<VaultScreen> self, QPointer<VaultAppBar> bar,
                  std::shared_ptr<VaultTree> tree) -> QCoro::Task<> {
        bar->setSearchOpen(true);
        // The sheet gets a bare pointer; the coroutine's own `tree` keeps the object alive until
        // the sheet is finished.
        QCoro::Task<void> searching = showSearchSheet(self, tree.get());
        co_await std::move(searching);
        if (!self || !bar) co_return;
        bar->setSearchOpen(false);
    };
    Haptics::tap();
    detach(&m_context.screen, run(&m_context.screen, m_context.bar, m_context.tree));
}

void VaultScreenSheets::openSortDialog() {
    if (!m_context.tree) return;
    openSheet<bool>(&m_context.screen, new SortDialog(m_context.tree), {});
}

void VaultScreenSheets::renameFolder(const std::string& folderId) {
    const std::optional<TreeRow> shown = folderRow(m_context, folderId);
    if (!shown) return;
    const TreeRow folder = *shown;
    auto run = [](QPointer<VaultScreen> self, std::shared_ptr<VaultTree> tree,
                  TreeRow folder) -> QCoro::Task<> {
        QCoro::Task<std::optional<FolderSheet::Result>> asking =
            showFolderSheet(self, VaultScreen::kSave, VaultScreen::kEditFolder,
                            QString::fromStdString(folder.ref.name),
                            QString::fromStdString(folder.ref.icon));
        const std::optional<FolderSheet::Result> result = co_await std::move(asking);
        if (!result || !self) co_return;
        // Only the name and icon come from the sheet. The id and the parent are those of the row
        // as it was when the sheet opened.
        QCoro::Task<void> editing = tree->edits().editFolder(
            result->icon.toStdString(), result->name.toStdString(), folder.ref.id, folder.parentId);
        co_await std::move(editing);
    };
    detach(&m_context.screen, run(&m_context.screen, m_context.tree, folder));
}

void VaultScreenSheets::deleteFolder(const std::string& folderId) {
    const std::optional<TreeRow> shown = folderRow(m_context, folderId);
    if (!shown) return;
    const TreeRow folder = *shown;
    const QString name = QString::fromStdString(folder.ref.name);
    if (m_context.isMaster()) {
        // The master decides per secret inside: archiving only the folder's own record would
        // leave everything it held showing at the top level.
        detach(&m_context.screen,
               showDeleteSheet(&m_context.screen, m_context.tree.get(), {folder.ref.id}, name));
        return;
    }
    auto* dialog = new ConfirmDialog(QStringLiteral("Delete \"") + name + QStringLiteral("\"?"),
                                     SelectionBar::kDelete, &m_context.screen);
    dialog->body()->addWidget(
        centredText(VaultScreen::kDeleteFolderText, OstrelTheme::current().text.bodyMedium));
    // The screen owns these sheets: while it lives, so do they.
    QPointer<VaultScreen> self(&m_context.screen);
    dialog->ask([self, this, folder](bool yes) {
        // The order of the tests matters: m_context is reached through `this`, which dies with the
        // screen, so `self` has to be tested first. The tree is the one bound when the answer
        // comes, not when the question was asked.
        if (yes && self && m_context.tree)
            detach(self, m_context.tree->edits().deleteFolder(folder.ref.id, folder.parentId));
    });
}

void VaultScreenSheets::deleteRow(const TreeRow& row) {
    auto* dialog = new ConfirmDialog(deleteItemsTitle(1), SelectionBar::kDelete, &m_context.screen);
    dialog->body()->addWidget(centredText(QString::fromStdString(row.ref.name),
                                          OstrelTheme::current().text.bodyLarge));
    QPointer<VaultScreen> self(&m_context.screen);
    // The row is captured by value because the caller's reference need not last until the dialog
    // is answered.
    dialog->ask([self, this, row](bool yes) {
        if (yes && self && m_context.tree) detach(self, m_context.tree->edits().deleteRow(row));
    });
}

// `count` only words the question and rules out an empty request; what gets deleted comes from the
// tree. A caller passing 3 gets a text about three items, whatever the tree holds selected.
void VaultScreenSheets::deleteSelected(std::size_t count) {
    if (!m_context.tree || count == 0) return;
    if (m_context.isMaster()) {
        // The master chooses, per secret, whether it goes everywhere or only out of profiles.
        std::vector<std::string> ids = m_context.tree->state().selection().toVector();
        if (ids.empty()) return;
        detach(&m_context.screen, showDeleteSheet(&m_context.screen, m_context.tree.get(),
                                                  std::move(ids), itemCountText(count)));
        return;
    }
    auto* dialog = new ConfirmDialog(deleteItemsTitle(count), SelectionBar::kDelete, &m_context.screen);
    dialog->body()->addWidget(centredText(
        VaultScreen::kDeleteItemsText, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted)));
    QPointer<VaultScreen> self(&m_context.screen);
    dialog->ask([self, this](bool yes) {
        // No ids are passed, so the tree settles what is selected when the person says yes, not
        // when the dialog opened.
        if (yes && self && m_context.tree) detach(self, m_context.tree->edits().deleteSelected());
    });
}

void VaultScreenSheets::share() {
    if (!m_context.tree) return;
    auto run = [](QPointer<VaultScreen> self, std::shared_ptr<VaultTree> tree,
                  std::shared_ptr<VaultScreenRoutes> routes) -> QCoro::Task<> {
        // state().selection() is the set of selected ids, while selection() is the object that
        // works on them. The ids are copied out here, before the wait.
        QCoro::Task<std::vector<std::string>> preparing =
            tree->selection().prepareShare(tree->state().selection().toVector());
        std::vector<std::string> ids = co_await std::move(preparing);
        if (!self) co_return;
        // With nothing to send, the selection is left as it was, so the person can change it and
        // try again.
        if (ids.empty()) {
            self->showSnack(VaultScreen::kNothingToShare);
            co_return;
        }
        // The selection may be cleared now because `ids` is already a separate list.
        tree->selection().clearSelection();
        if (routes) routes->shareItems(self, std::move(ids));
    };
    detach(&m_context.screen, run(&m_context.screen, m_context.tree, m_context.routes));
}

void VaultScreenSheets::chooseDestination(const TreeRow& row, const std::string& destinationId) {
    // Sheets open over the whole window and work on the program-wide tree.
    if (m_context.tree)
        detach(&m_context.screen,
               showDropDestinationSheet(&m_context.screen, m_context.tree, row, destinationId));
}

// Entries are told apart by their label text, so the menu must use these same constants. Any label
// not matched falls through to the file import; a new entry needs its own branch before that.
void VaultScreenSheets::openMenuEntry(const QString& label) {
    VaultScreenRoutes* routes = m_context.routes.get();
    if (!routes) return;
    QWidget* over = m_context.screen.navigator()->top();
    if (label == VaultScreen::kPreferencesEntry)
        routes->openPreferences(over);
    else if (label == VaultScreen::kDevicesEntry)
        routes->openLinkedDevices(over);
    else if (label == VaultScreen::kReceiveQrEntry)
        routes->openReceiveByQr(over);
    else
        routes->importFile(over);
}

void VaultScreenSheets::disableBiometrics() {
    if (!m_context.routes) return;
    QPointer<VaultScreen> self(&m_context.screen);
    // The callback holds only the weak pointer, since the screen may be gone by the time the
    // prompt is answered. A refusal or failure shows nothing.
    m_context.routes->disableBiometrics(&m_context.screen, [self](bool off) {
        if (off && self) self->showSnack(VaultScreen::kBiometricsOff);
    });
}

// Runs in steps, each waiting for the one before: list the profiles, choose one, trace the folders
// above the selection, ask how many of them to show, then add. Leaving either question unanswered
// ends it with nothing added and no message.
void VaultScreenSheets::addSelectionToProfile() {
    if (!m_context.tree || !m_profileChoices || !m_context.isMaster()) return;
    auto run = [](QPointer<VaultScreen> self, std::shared_ptr<VaultTree> tree,
                  ProfileChoices choices) -> QCoro::Task<> {
        // The coroutine calls its own copy of the function, so a later setProfileChoices does not
        // disturb a run under way.
        QCoro::Task<std::vector<Profile>> listing = choices();
        const std::vector<Profile> listed = co_await std::move(listing);
        if (!self) co_return;
        std::vector<Profile> profiles;
        // The master's own profile may be in the list and is no target. Three profiles with the
        // master among them leave two to choose from; the master alone leaves none, and the snack
        // says so instead of opening an empty sheet.
        for (const Profile& profile : listed)
            if (!profile.isMaster) profiles.push_back(profile);
        if (profiles.empty()) {
            self->showSnack(VaultScreen::kCreateProfileFirst);
            co_return;
        }
        QCoro::Task<std::optional<Profile>> choosing = chooseProfile(self, std::move(profiles));
        const std::optional<Profile> profile = co_await std::move(choosing);
        if (!profile || !self) co_return;
        const QString name = QString::fromStdString(profile->name);
        QCoro::Task<std::vector<VaultRepository::AncestorFolder>> tracing = tree->selection().selectionSharePath();
        const std::vector<VaultRepository::AncestorFolder> ancestors = co_await std::move(tracing);
        if (!self) co_return;
        // One secret inside folders: the person says how many of them the profile sees.
        std::optional<std::set<std::string>> folders;
        if (!ancestors.empty()) {
            std::vector<PathFolder> path;
            for (const auto& folder : ancestors)
                path.push_back(PathFolder{folder.id, QString::fromStdString(folder.name)});
            QCoro::Task<std::optional<std::set<std::string>>> asking =
                askShareDepth(self, std::move(path), name);
            folders = co_await std::move(asking);
            if (!folders || !self) co_return;
        }
        QCoro::Task<std::optional<std::string>> adding =
            tree->selection().addSelectedToProfile(profile->id, folders);
        // The result is the failure's text, and unset means success. If the screen has gone by
        // now, the adding has still finished and only the report is dropped.
        const std::optional<std::string> failure = co_await std::move(adding);
        if (!self) co_return;
        // The signal goes out only on success and before the snack, while the snack reports either
        // outcome.
        if (!failure) emit self->addedToProfile(profile->id);
        self->showSnack(failure ? QString::fromStdString(*failure)
                                : VaultScreen::kAddedTo + name + QStringLiteral("."));
    };
    detach(&m_context.screen, run(&m_context.screen, m_context.tree, m_profileChoices));
}

}  // namespace ostrel
