#include "tests/application/app/settings/settings_fixture.h"

#include "application/app/providers/preferences_providers.h"
#include "application/features/access/view/access_screen.h"
#include "application/features/access/view/code_entry_sheet.h"
#include "application/features/access/view/password_dialog.h"
#include "application/features/settings/view/preference_row.h"
#include "application/features/settings/view/unlocking_section.h"
#include "application/features/unlock/view/unlock_dialogs.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "application/shared/obscured_field.h"
#include "application/shared/pin_pad.h"
#include "application/shared/secret_ui.h"
#include "tests/application/features/support/themes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace ostrel::test {
namespace {

using A = AccessScreen;

class AccessScreenTest : public SettingsFixture {
protected:
    AccessScreen* openAccess(const std::string& password = kMaster) {
        SettingsScreen* settings = openSettings(password);
        if (!settings) return nullptr;
        WidgetDriver::click(settings->row(UnlockingSection::kAccess));
        AccessScreen* screen = top<AccessScreen>();
        if (screen) WidgetDriver::waitUntil([&] { return !screen->profiles().isEmpty(); });
        return screen;
    }

    std::string masterId() { return session()->identityId(); }
    std::shared_ptr<crypto::VaultSession> session() { return container.read(sessionProvider)->state(); }
    std::shared_ptr<VaultRepository> repository() { return runTask(container.future(vaultRepositoryProvider)); }

    std::vector<CredEntry> entriesOf(const std::string& profileId) {
        for (const ProfileCredentials& profile : repository()->credentials().credentialMethods(*session()))
            if (profile.profile.id == profileId) return profile.entries;
        return {};
    }

    static QString count(AccessScreen* screen, const std::string& profileId, bool duress, const std::string& form) {
        QWidget* row = screen->row(profileId, duress, form);
        return row ? row->findChild<QLabel*>("count")->text() : QString();
    }

    // Presses the row's add or remove button and types the code into what opens.
    void enter(AccessScreen* screen, const std::string& profileId, bool duress, const std::string& form,
               const QString& action, const QString& code, bool confirm) {
        for (QLabel* old : app->findChildren<QLabel*>("snack")) delete old;
        QWidget* row = screen->row(profileId, duress, form);
        ASSERT_NE(row, nullptr);
        QAbstractButton* button = WidgetDriver::button(row, action);
        ASSERT_NE(button, nullptr) << action.toStdString();
        WidgetDriver::click(button);
        if (form == "password") {
            PasswordDialog* dialog = sheet<PasswordDialog>();
            ASSERT_NE(dialog, nullptr);
            dialog->field()->lineEdit()->setText(code);
            if (confirm) dialog->confirmation()->lineEdit()->setText(code);
            WidgetDriver::click(dialog->actionButton());
        } else {
            CodeEntrySheet* entry = sheet<CodeEntrySheet>();
            ASSERT_NE(entry, nullptr);
            entry->take(code);
            if (confirm) entry->take(code);
        }
    }

    void chooseMode(const QString& mode) {
        WidgetDriver::waitUntil([&] {
            Sheet* top = app->sheets()->topSheet();
            return top && top->objectName() == "duressMode";
        });
        WidgetDriver::click(WidgetDriver::button(app->sheets()->topSheet(), mode));
    }

    bool toasted(AccessScreen* screen, const QString& text) {
        return WidgetDriver::waitUntil([&] { return snackText(screen) == text; }, std::chrono::seconds(10));
    }

    // Locks, types `code` into the real unlock screen and opens what it opens.
    UnlockScreen* lockToTheUnlockScreen() {
        container.read(sessionProvider)->close();
        container.read(lockProvider)->lock(false, std::nullopt);
        if (!settlesOn(RoutePaths::kUnlock)) return nullptr;
        return qobject_cast<UnlockScreen*>(app->router().currentPage());
    }

    void unlockThroughTheScreen(const QString& code) {
        UnlockScreen* screen = lockToTheUnlockScreen();
        ASSERT_NE(screen, nullptr);
        auto* field = screen->findChild<QLineEdit*>("unlockPassword");
        ASSERT_NE(field, nullptr);
        field->setText(code);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->openVaultDialog() != nullptr; }, std::chrono::seconds(10)));
        WidgetDriver::click(WidgetDriver::button(screen->openVaultDialog(), OpenVaultDialog::kOpen));
    }
};

// Adding in each section of the own and another profile calls the operation the table
// names, with its label, and each count follows; a conflicting code adds nothing.
TEST_F(AccessScreenTest, AddsFollowTheTableAndTheCounts) {
    prepare();
    AccessScreen* screen = openAccess();
    ASSERT_NE(screen, nullptr);
    const std::string master = masterId();
    ASSERT_EQ(screen->profiles().size(), 2);
    EXPECT_EQ(screen->profiles().front().toStdString(), master);  // own first
    WidgetDriver::click(screen->cardHeader(master));
    WidgetDriver::click(screen->cardHeader(kid.id));
    EXPECT_EQ(count(screen, master, false, "password"), "1 set");
    EXPECT_EQ(count(screen, master, true, "pin"), A::kNoneSet);
    // The last ACCESS password cannot be removed here.
    EXPECT_EQ(WidgetDriver::button(screen->row(master, false, "password"), "Remove a password"), nullptr);

    // Own ACCESS: an ordinary method of the session's own profile.
    enter(screen, master, false, "pin", "Add a PIN", "2580", true);
    ASSERT_TRUE(toasted(screen, A::kAdded));
    // Own DURESS, decoy: counted in ACCESS.
    enter(screen, master, true, "password", "Add a password", "decoy words", true);
    chooseMode(A::kDecoyMode);
    ASSERT_TRUE(toasted(screen, A::kAdded));
    // Another profile's ACCESS and DURESS (no mode question).
    enter(screen, kid.id, false, "pin", "Add a PIN", "1357", true);
    ASSERT_TRUE(toasted(screen, A::kAdded));
    enter(screen, kid.id, true, "pin", "Add a PIN", "9999", true);
    ASSERT_TRUE(toasted(screen, A::kAdded));
    // Own DURESS, delete-all.
    enter(screen, master, true, "pin", "Add a PIN", "0000", true);
    chooseMode(A::kDeleteMode);
    ASSERT_TRUE(toasted(screen, A::kAdded));

    auto labelled = [](const std::vector<CredEntry>& entries) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const CredEntry& e : entries) out.emplace_back(e.kind, e.label);
        return out;
    };
    EXPECT_EQ(labelled(entriesOf(master)),
              (std::vector<std::pair<std::string, std::string>>{{"password", VaultRepository::kMasterMethodLabel},
                                                                {"pin", "PIN"},
                                                                {"decoy", "Master · decoy password"},
                                                                {"duress", "Master · delete-all PIN"}}));
    EXPECT_EQ(labelled(entriesOf(kid.id)),
              (std::vector<std::pair<std::string, std::string>>{{"password", ""},
                                                                {"pin", "PIN"},
                                                                {"duress", "Kid · delete-all PIN"}}));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return count(screen, master, false, "password") == "2 set"; }));
    EXPECT_EQ(count(screen, master, true, "password"), A::kNoneSet);  // the decoy is not in DURESS
    EXPECT_EQ(count(screen, master, true, "pin"), "1 set");
    EXPECT_EQ(count(screen, kid.id, true, "pin"), "1 set");
    // The decoy password makes the remove button appear on the ACCESS password row.
    EXPECT_NE(WidgetDriver::button(screen->row(master, false, "password"), "Remove a password"), nullptr);

    // A code that already opens a method adds nothing.
    enter(screen, master, false, "pin", "Add a PIN", "1357", true);
    ASSERT_TRUE(toasted(screen, "This PIN is used by Kid. Please chose another PIN"));
    EXPECT_EQ(entriesOf(kid.id).size(), 3u);
    lookInBothThemes(*app, "access-screen", {.backdrop = false});
}

// Removal by typed code, with each outcome's message.
TEST_F(AccessScreenTest, RemoveOutcomes) {
    prepare();
    auto repo = repository();
    {
        auto outcome = runTask(repo->unlock(crypto::PasswordSecret{kMaster}));
        auto& master = std::get<crypto::UnlockSuccess>(outcome).session;
        runTask(repo->credentials().addUnlockMethod("pin", crypto::MethodKind::pin, "PIN",
                                                    crypto::PasswordSecret{"2580"}, master));
        runTask(repo->credentials().addUnlockMethod("password", crypto::MethodKind::password, "Password",
                                                    crypto::PasswordSecret{"second master password"}, master));
        repo->reads().closeSession(master);
        master.destroy();
    }
    AccessScreen* screen = openAccess();
    ASSERT_NE(screen, nullptr);
    const std::string master = masterId();
    WidgetDriver::click(screen->cardHeader(master));

    enter(screen, master, false, "password", "Remove a password", kMaster, false);
    ASSERT_TRUE(toasted(screen, "You can't remove the password you are signed in with."));
    enter(screen, master, false, "password", "Remove a password", kKidPassword, false);
    ASSERT_TRUE(toasted(screen, "No such password in this list — nothing was removed."));
    enter(screen, master, false, "pin", "Remove a PIN", "2580", false);
    ASSERT_TRUE(toasted(screen, "Removed."));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return count(screen, master, false, "pin") == A::kNoneSet; }));
    EXPECT_EQ(WidgetDriver::button(screen->row(master, false, "pin"), "Remove a PIN"), nullptr);
    enter(screen, master, false, "password", "Remove a password", "second master password", false);
    ASSERT_TRUE(toasted(screen, "Removed."));

    // A cancelled dialog changes nothing and says nothing.
    WidgetDriver::click(WidgetDriver::button(screen->row(master, false, "pin"), "Add a PIN"));
    CodeEntrySheet* entry = sheet<CodeEntrySheet>();
    ASSERT_NE(entry, nullptr);
    entry->dismiss();
    WidgetDriver::pump(std::chrono::milliseconds(50));
    EXPECT_EQ(entriesOf(master).size(), 1u);
}

// A profile's code checks here and the unlock screen share one lock-out: three guesses
// on this screen lock it, and the unlock screen then waits too.
TEST_F(AccessScreenTest, GuessesHereLockTheUnlockScreen) {
    prepare();
    AccessScreen* screen = openAccess(kKidPassword);
    ASSERT_NE(screen, nullptr);
    // Every code checked that is not the profile's own counts as a guess.
    for (const char* code : {"1111", "2222", "3333"}) {
        enter(screen, kid.id, false, "pin", "Add a PIN", code, true);
        ASSERT_TRUE(toasted(screen, A::kAdded)) << code;
    }
    enter(screen, kid.id, false, "pin", "Add a PIN", "4444", true);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return snackText(screen).startsWith("Try again in"); }));

    UnlockScreen* unlock = lockToTheUnlockScreen();
    ASSERT_NE(unlock, nullptr);
    auto* lockout = unlock->findChild<QLabel*>("unlockLockout");
    ASSERT_NE(lockout, nullptr);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return lockout->isVisible() && lockout->text().startsWith("Try again"); }));
}

// A decoy code added here opens the generated decoy vault through the real unlock screen.
TEST_F(AccessScreenTest, ADecoyCodeOpensTheGeneratedVault) {
    prepare(false);
    AccessScreen* screen = openAccess();
    ASSERT_NE(screen, nullptr);
    const std::string master = masterId();
    ASSERT_EQ(screen->profiles().size(), 1);  // a single profile: a bare body, own
    enter(screen, master, true, "pin", "Add a PIN", "4826", true);
    chooseMode(A::kDecoyMode);
    ASSERT_TRUE(toasted(screen, A::kAdded));
    lookInBothThemes(*app, "access-single-profile", {.backdrop = false});

    unlockThroughTheScreen("4826");
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    std::shared_ptr<crypto::VaultSession> decoy = session();
    ASSERT_TRUE(decoy);
    // The generated folders, wherever the decoy's view puts them.
    std::vector<std::string> names;
    const ProfileView view = repository()->reads().buildProfileView(*decoy);
    for (const OpenNode& node : view.nodes())
        if (node.payload->type == crypto::NodeType::folder) names.push_back(node.payload->name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Cards"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Wi-Fi"), names.end());
    EXPECT_GE(names.size(), 5u);
}

// What the preferences and the access screen show a person, top to bottom: every visible
// text and every visible button's name (ids are not shown, so they are left out).
QStringList shownOn(QWidget* page) {
    QStringList shown;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(page)) continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) shown << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            shown << button->text() + QStringLiteral(" | ") + button->accessibleName() + QStringLiteral(" | ") +
                         button->toolTip();
    }
    return shown;
}

// Whoever is handed the decoy reads the vault of the one who added it: opened through the
// lock screen, its preferences and access screen show what the master's own did before the
// decoy existed (its own code as the master password), and its stored rows have the same
// shape. Only the real vault's access screen knows the decoy code, under its decoy label.
TEST_F(AccessScreenTest, ADecoySessionShowsItselfAsTheVault) {
    prepare(false);
    SettingsScreen* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settings->row(QStringLiteral("Master")) != nullptr; }));
    const QStringList realPreferences = shownOn(settings);
    WidgetDriver::click(settings->row(UnlockingSection::kAccess));
    AccessScreen* screen = top<AccessScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !screen->profiles().isEmpty(); }));
    const std::string master = masterId();
    const QStringList realAccess = shownOn(screen);
    enter(screen, master, true, "password", "Add a password", "decoy words", true);
    chooseMode(A::kDecoyMode);
    ASSERT_TRUE(toasted(screen, A::kAdded));
    const std::vector<CredEntry> real = entriesOf(master);
    ASSERT_EQ(real.size(), 2u);
    EXPECT_EQ(real.back().label, "Master · decoy password");

    unlockThroughTheScreen("decoy words");
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    std::shared_ptr<crypto::VaultSession> decoy = session();
    ASSERT_TRUE(decoy);
    ASSERT_EQ(decoy->identityId(), real.back().identityId);
    openSettingsScreen(container, vaultScreen()->navigator()->top());
    SettingsScreen* decoyPreferences = top<SettingsScreen>();
    ASSERT_NE(decoyPreferences, nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return decoyPreferences->row(QStringLiteral("Master")) != nullptr; }));
    EXPECT_EQ(shownOn(decoyPreferences), realPreferences);
    WidgetDriver::click(decoyPreferences->row(UnlockingSection::kAccess));
    AccessScreen* decoyAccess = top<AccessScreen>();
    ASSERT_NE(decoyAccess, nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !decoyAccess->profiles().isEmpty(); }));
    EXPECT_EQ(shownOn(decoyAccess), realAccess);
    // Its own code is listed as the vault's master password is, and nothing says decoy.
    const std::vector<CredEntry> own = entriesOf(decoy->identityId());
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.front().kind, real.front().kind);
    EXPECT_EQ(own.front().label, real.front().label);
    EXPECT_EQ(own.front().inputForm(), "password");
    EXPECT_EQ(decoy->payload().label, crypto::VaultCrypto::kMasterLabel);
    EXPECT_TRUE(decoy->payload().isMaster);
    for (const QString& text : shownOn(decoyAccess) + shownOn(decoyPreferences))
        EXPECT_FALSE(text.contains(QStringLiteral("· decoy"))) << text.toStdString();

    // The stored rows of the two credentials have the same shape.
    auto database = runTask(container.future(ostrelDatabaseProvider));
    VaultDao dao(*database);
    std::optional<crypto::Identity> realIdentity;
    std::optional<crypto::Identity> decoyIdentity;
    for (crypto::Identity& identity : dao.readIdentities()) {
        if (identity.id == master) realIdentity = identity;
        if (identity.id == decoy->identityId()) decoyIdentity = identity;
    }
    ASSERT_TRUE(realIdentity && decoyIdentity);
    EXPECT_EQ(realIdentity->pqPublicKey.has_value(), decoyIdentity->pqPublicKey.has_value());
    std::map<std::string, std::size_t> sizes;
    for (const crypto::UnlockMethod& method : dao.readMethods()) sizes[method.identityId] = method.wrappedPayload.size();
    EXPECT_EQ(sizes[master], sizes[decoy->identityId()]);
}

// The PIN sheet as a person sees it over the access screen: whole inside the window, its
// title, dots and every key drawn at full size and readable, in both themes.
TEST_F(AccessScreenTest, CodeEntrySheetLooksWhole) {
    prepare(false);
    AccessScreen* screen = openAccess();
    ASSERT_NE(screen, nullptr);
    WidgetDriver::click(WidgetDriver::button(screen->row(masterId(), false, "pin"), "Add a PIN"));
    CodeEntrySheet* entry = sheet<CodeEntrySheet>();
    ASSERT_NE(entry, nullptr);
    PinPad* pad = entry->pinPad();
    ASSERT_NE(pad, nullptr);
    for (const char* digit : {"2", "5", "8", "0"}) WidgetDriver::click(pad->key(QString::fromLatin1(digit)));
    WidgetDriver::pump(std::chrono::milliseconds(300));  // the keys' and dots' animations end
    EXPECT_EQ(pad->dots()->count(), 4);

    const QRect window = app->sheets()->rect();
    EXPECT_TRUE(window.contains(entry->geometry())) << "the sheet is cut off by the window";
    EXPECT_GE(entry->height(), entry->sizeHint().height()) << "the sheet is squeezed";
    const QRect inside = entry->rect();
    std::vector<QWidget*> drawn{pad->dots()};
    for (const char* name : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}) drawn.push_back(pad->key(name));
    drawn.push_back(pad->key(PinPad::kDelete));
    drawn.push_back(pad->key(PinPad::kConfirm));
    for (QWidget* part : drawn) {
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(part->isVisible()) << part->accessibleName().toStdString();
        EXPECT_TRUE(inside.contains(QRect(part->mapTo(entry, QPoint(0, 0)), part->size())))
            << part->accessibleName().toStdString() << " lies outside the sheet";
    }
    for (PinKey* key : pad->findChildren<PinKey*>()) {
        EXPECT_GE(key->width(), PinKey::kSize) << key->accessibleName().toStdString();
        EXPECT_GE(key->height(), PinKey::kSize) << key->accessibleName().toStdString();
    }
    EXPECT_EQ(entry->title(), "Choose a new PIN");
    lookInBothThemes(*entry, "code-entry-sheet", {.backdrop = false});
}

// A delete-all code the master added for a profile wipes that profile's items when typed.
TEST_F(AccessScreenTest, AProfileDeleteAllCodeWipesTheProfile) {
    prepare();
    std::string diary;
    {
        auto repo = repository();
        auto outcome = runTask(repo->unlock(crypto::PasswordSecret{kKidPassword}));
        auto& own = std::get<crypto::UnlockSuccess>(outcome).session;
        diary = repo->treeWriter()
                    .createLoose(std::nullopt, std::nullopt, {}, "Kid's diary", own, crypto::NodeType::secret)
                    .id;
        repo->reads().closeSession(own);
        own.destroy();
    }
    AccessScreen* screen = openAccess();
    ASSERT_NE(screen, nullptr);
    WidgetDriver::click(screen->cardHeader(kid.id));
    enter(screen, kid.id, true, "pin", "Add a PIN", "7777", true);
    ASSERT_TRUE(toasted(screen, A::kAdded));

    auto database = runTask(container.future(ostrelDatabaseProvider));
    ASSERT_TRUE(VaultDao(*database).readNode(diary).has_value());
    unlockThroughTheScreen("7777");
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !VaultDao(*database).readNode(diary).has_value(); },
                                        std::chrono::seconds(10)));
    // The master's password still opens the vault.
    auto repo = repository();
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(runTask(repo->unlock(crypto::PasswordSecret{kMaster}))));
}

}  // namespace
}  // namespace ostrel::test
