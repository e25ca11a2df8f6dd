/*
 * Drives the preferences page through the running application over a real vault, once unlocked as
 * the master and once as a profile, and checks what each may see and change. A test prepares the
 * vault and window, unlocks into the page, then clicks rows, switches and sheets as a user would.
 * Changes travel from a control to the stored preferences and back to the row's subtitle or
 * switch, so the tests wait for both ends instead of reading at once. Sheets and pushed pages are
 * looked up through the window's sheet host and the vault screen's navigator, not through the
 * page.
 */
#include "tests/application/app/settings/settings_fixture.h"

#include "application/app/providers/preferences_providers.h"
#include "application/data/sync/device_identity_store.h"
#include "application/features/appearance/view/appearance_screen.h"
#include "application/features/archive/view/archive_screen.h"
#include "application/features/profiles/view/profile_sheets.h"
#include "application/features/settings/controller/device_name_controller.h"
#include "application/features/settings/view/appearance_section.h"
#include "application/features/settings/view/archive_section.h"
#include "application/features/settings/view/danger_section.h"
#include "application/features/settings/view/device_section.h"
#include "application/features/settings/view/factory_reset_dialog.h"
#include "application/features/settings/view/locking_section.h"
#include "application/features/settings/view/preference_row.h"
#include "application/features/settings/view/privacy_section.h"
#include "application/features/settings/view/profiles_section.h"
#include "application/features/settings/view/unlocking_section.h"
#include "application/shared/haptics.h"
#include "application/shared/secret_ui.h"
#include "application/shared/segmented_choice.h"
#include "application/shared/text_prompt_sheet.h"
#include "application/shared/toggle_switch.h"
#include "application/shell/settings/settings.h"
#include "tests/application/features/support/themes.h"
#include "tests/support/qt/screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

namespace ostrel::test {
namespace {

// The texts of the page, by the section that shows them.
using Profiles = ProfilesSection;
using Unlocking = UnlockingSection;
using Archive = ArchiveSection;
using Device = DeviceSection;
using Locking = LockingSection;
using Looks = AppearanceSection;
using Privacy = PrivacySection;
using Danger = DangerSection;

// Order matters in each test: prepare() creates the vault and the window, and only then can
// openSettings() unlock and push the page. GoogleTest builds a new fixture for each test, so a
// preference changed in one does not reach the next.
class SettingsScreenTest : public SettingsFixture {
protected:
    std::shared_ptr<Settings> settings() { return container.read(settingsProvider); }
    // Asks the holder again on each call, so a wait that calls it sees a change as soon as it is
    // published. Copy a field out before a click when the old value is needed afterwards.
    const AppSettings& stored() { return settings()->valueOrDefaults(); }
    // Finds the switch inside the row with this title. The row must be on the page, since it is
    // used without a check; a row that holds no switch gives null.
    ToggleSwitch* toggle(SettingsScreen* screen, const QString& title) {
        return screen->row(title)->findChild<ToggleSwitch*>();
    }
};

// The rows a master sees and the ones a profile sees, with each profile row's actions.
TEST_F(SettingsScreenTest, MasterAndProfileRows) {
    prepare();
    SettingsScreen* screen = openSettings();
    // openSettings() gives null when the unlock does not lead to the vault screen or the page
    // never reaches the top, so stop here before the pointer is used.
    ASSERT_NE(screen, nullptr);
    // Three rows are Master, Kid and the row that adds a profile. Waiting for the count keeps the
    // exact comparisons below from running on a list that is still loading.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->rows(Profiles::kProfiles).size() == 3; }));
    // Whole lists are compared, so a missing group, an extra one or a changed order fails alike.
    EXPECT_EQ(screen->groups(),
              (QStringList{Profiles::kProfiles, Unlocking::kUnlocking, Archive::kArchive, Device::kThisDevice,
                           Locking::kLocking, Looks::kAppearance, Privacy::kPrivacy, Danger::kDanger}));
    EXPECT_EQ(screen->rows(Profiles::kProfiles), (QStringList{"Master", "Kid", Profiles::kAddProfile}));
    EXPECT_EQ(screen->rows(Device::kThisDevice),
              (QStringList{Device::kThisDevice, Device::kDiscoverable, Device::kRemovalPassword}));
    EXPECT_EQ(screen->rows(Looks::kAppearance), (QStringList{Looks::kTheme, Looks::kColour, Looks::kMasked,
                                                             Looks::kSplash, Looks::kHaptics, Looks::kProfileTags}));
    EXPECT_EQ(screen->row(Unlocking::kAccess)->subtitle(), Unlocking::kAccessMaster);
    // The master's own row offers editing alone: it can be neither removed nor given shared items.
    EXPECT_EQ(screen->profileActions("Master"), QStringList{Profiles::kEditProfile});
    EXPECT_EQ(screen->profileActions("Kid"),
              (QStringList{Profiles::kEditProfile, Profiles::kSharedItems, Profiles::kRemove}));
    EXPECT_TRUE(WidgetDriver::waitUntil(
        [&] { return screen->row(Device::kRemovalPassword)->subtitle() == Device::kRemovalNotSet; }));
    // Only the end of loading is checked; the device's name itself is left open.
    EXPECT_TRUE(
        WidgetDriver::waitUntil([&] { return screen->row(Device::kThisDevice)->subtitle() != Device::kLoadingText; }));

    // Remove asks first; only "Remove" removes.
    screen->runProfileAction("Kid", Profiles::kRemove);
    QuestionSheet* question = sheet<QuestionSheet>();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(showsText(question, "Remove Kid?"));
    // The button carries the same text as the action that opened the question, so it is searched
    // for inside the sheet.
    WidgetDriver::click(WidgetDriver::button(question, Profiles::kRemove));
    // From three rows to two: Master and the add row remain.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->rows(Profiles::kProfiles).size() == 2; }));
}

// Tab walks the page from top to bottom. The profile rows are made once the profiles
// have loaded, after the rest of the page, yet Tab reaches them first, as they are shown.
TEST_F(SettingsScreenTest, TabWalksThePageInTheOrderItIsShown) {
    prepare();
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->rows(Profiles::kProfiles).size() == 3; }));
    QScrollArea* scroll = screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* content = scroll->widget();
    QAbstractButton* back = WidgetDriver::button(screen, QStringLiteral("Back"));
    ASSERT_NE(back, nullptr);
    back->setFocus(Qt::TabFocusReason);
    // The key presses below go to whichever widget has the focus, so the walk may start only once
    // Back really holds it.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return back->hasFocus(); }));

    QList<QWidget*> visited;
    // The walk ends when focus is lost, returns to Back or reaches a widget already recorded:
    // Back, A, B, Back records A and B. Sixty steps is the upper bound for a focus chain that does
    // none of these.
    for (int step = 0; step < 60; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused == back || visited.contains(focused)) break;
        // Stops outside the scrolled content are passed over, as they have no place in its
        // top-to-bottom order.
        if (content->isAncestorOf(focused)) visited << focused;
    }
    // Guards the checks below: front() needs a non-empty list, and a walk that broke off early
    // would otherwise pass the order check with little to compare.
    ASSERT_GE(visited.size(), 10);
    PreferenceRow* master = screen->row(QStringLiteral("Master"));
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(visited.front(), master);
    // Starting below zero lets a first widget at the very top, y = 0, pass.
    int lastTop = -1;
    for (QWidget* widget : visited) {
        // Measured in the content's own coordinates, so the page scrolling to follow the focus
        // does not shift the numbers.
        const int top = widget->mapTo(content, QPoint(0, 0)).y();
        // Equal tops pass, which allows widgets side by side. Tops of 0, 40, 40, 90 are in order;
        // 0, 90, 40, 60 fails at both 40 and 60, because the largest top so far is kept instead of
        // the previous one.
        EXPECT_GE(top, lastTop) << widget->metaObject()->className() << " " << widget->accessibleName().toStdString();
        lastTop = std::max(lastTop, top);
    }
}

// Unlocking with the kid's password instead of the master's is the only difference in setup. Six
// groups remain of the master's eight, without privacy and danger, and the removal password and
// profile tags rows are gone too.
TEST_F(SettingsScreenTest, AProfileSessionSeesLess) {
    prepare();
    SettingsScreen* screen = openSettings(kKidPassword);
    ASSERT_NE(screen, nullptr);
    // A single row, its own: neither the master nor the add row is listed.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->rows(Profiles::kProfiles).size() == 1; }));
    EXPECT_EQ(screen->groups(), (QStringList{Profiles::kProfiles, Unlocking::kUnlocking, Archive::kArchive,
                                             Device::kThisDevice, Locking::kLocking, Looks::kAppearance}));
    EXPECT_EQ(screen->rows(Profiles::kProfiles), QStringList{"Kid"});
    EXPECT_EQ(screen->rows(Device::kThisDevice), (QStringList{Device::kThisDevice, Device::kDiscoverable}));
    EXPECT_EQ(screen->rows(Looks::kAppearance),
              (QStringList{Looks::kTheme, Looks::kColour, Looks::kMasked, Looks::kSplash, Looks::kHaptics}));
    EXPECT_EQ(screen->profileActions("Kid"), QStringList{Profiles::kEditProfile});
    EXPECT_EQ(screen->row(Unlocking::kAccess)->subtitle(), Unlocking::kAccessProfile);
    lookInBothThemes(*app, "settings-profile", {.backdrop = false});
}

// Every control calls its setter and shows what the holder published.
TEST_F(SettingsScreenTest, ControlsFollowTheStoredPreferences) {
    prepare(false);
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    // The holder must have loaded first; until then stored() may answer with defaults instead of
    // what the vault's settings hold.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settings()->state().hasValue(); }));

    // A theme text other than light or dark follows the system.
    runTask(settings()->setThemeMode("sepia"));
    EXPECT_TRUE(
        WidgetDriver::waitUntil([&] { return screen->row(Looks::kTheme)->subtitle() == Looks::kFollowSystem; }));
    // The chooser must agree with the subtitle: the stored text stays "sepia", yet the segment
    // marked is "system".
    EXPECT_EQ(screen->themeChoice()->current(), "system");
    WidgetDriver::click(screen->themeChoice()->segment("dark"));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return stored().themeMode == "dark"; }));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->row(Looks::kTheme)->subtitle() == Looks::kDark; }));
    WidgetDriver::click(screen->themeChoice()->segment("light"));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return stored().themeMode == "light"; }));

    // Auto-lock offers the five time-outs by label.
    QComboBox* autoLock = screen->autoLockChoice();
    ASSERT_EQ(autoLock->count(), 5);
    EXPECT_EQ(autoLock->itemText(0), "30 seconds");
    EXPECT_EQ(autoLock->itemText(4), "Never");
    autoLock->setCurrentIndex(1);
    // QComboBox sends activated only for a user's choice, not for setCurrentIndex(), so the test
    // sends it itself. Index 1 is the second entry, one minute, between "30 seconds" at 0 and
    // "Never" at 4.
    emit autoLock->activated(1);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return stored().autoLock == AutoLockTimeout::oneMinute; }));
    EXPECT_EQ(screen->row(Locking::kAutoLock)->subtitle(), "1 minute");

    // Switches: the row and the switch both flip the stored value.
    const bool discoverable = stored().discoverable;
    // The old value was copied above, so the check holds whichever way the preference starts.
    WidgetDriver::click(toggle(screen, Device::kDiscoverable));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return stored().discoverable == !discoverable; }));
    EXPECT_EQ(toggle(screen, Device::kDiscoverable)->isChecked(), !discoverable);
    // This click lands on the row and must turn the preference on; the next lands on the switch
    // and must turn it off again.
    WidgetDriver::click(screen->row(Locking::kLockOnLeaving));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return stored().lockOnBackground; }));
    WidgetDriver::click(toggle(screen, Locking::kLockOnLeaving));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !stored().lockOnBackground; }));

    // Haptics: switching on clicks once although haptics were off; switching off does not.
    int clicks = 0;
    Haptics::setPlatformClick([&] { ++clicks; });
    runTask(settings()->setHapticsEnabled(false));
    // The switch has to show off before it is clicked, so that the click means switching on.
    WidgetDriver::waitUntil([&] { return !toggle(screen, Looks::kHaptics)->isChecked(); });
    WidgetDriver::click(toggle(screen, Looks::kHaptics));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return stored().hapticsEnabled; }));
    EXPECT_EQ(clicks, 1);
    WidgetDriver::click(toggle(screen, Looks::kHaptics));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !stored().hapticsEnabled; }));
    EXPECT_EQ(clicks, 1);
    // The callback holds a reference to the local counter, so it is taken out before the test
    // ends.
    Haptics::setPlatformClick({});

    // Rows lead to their screens.
    WidgetDriver::click(screen->row(Looks::kColour));
    ASSERT_NE(top<AppearanceScreen>(), nullptr);
    // Back to the preferences, whose next row is clicked below.
    vaultScreen()->navigator()->pop();
    WidgetDriver::click(screen->row(Archive::kArchived));
    ASSERT_NE(top<ArchiveScreen>(), nullptr);
    vaultScreen()->navigator()->pop();

    // Obscure metadata asks, then says how many records it added.
    WidgetDriver::click(screen->row(Privacy::kObscure));
    QuestionSheet* question = sheet<QuestionSheet>();
    ASSERT_NE(question, nullptr);
    WidgetDriver::click(WidgetDriver::button(question, Privacy::kObscureAction));
    // The number between the two texts is not checked, only that the message begins and ends as
    // expected.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return snackText(screen).startsWith("Added "); }));
    EXPECT_TRUE(snackText(screen).endsWith(" decoy access records."));
}

// The device row renames through the text prompt: trimmed, and a blank name changes nothing.
TEST_F(SettingsScreenTest, DeviceNameIsStoredTrimmed) {
    prepare(false);
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    PreferenceRow* device = screen->row(Device::kThisDevice);
    // The name has to be loaded before it is remembered, or the loading text would be taken for
    // the old name.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return device->subtitle() != Device::kLoadingText; }));
    const QString before = device->subtitle();

    WidgetDriver::click(device);
    TextPromptSheet* prompt = sheet<TextPromptSheet>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->field()->text(), before);
    prompt->field()->setText("   ");
    WidgetDriver::click(WidgetDriver::button(prompt, TextPromptSheet::kSave));
    // Nothing is expected to change, so there is no condition to wait for; a short run of the
    // event loop gives a wrong rename time to show.
    WidgetDriver::pump(std::chrono::milliseconds(50));
    EXPECT_EQ(device->subtitle(), before);

    WidgetDriver::click(device);
    prompt = sheet<TextPromptSheet>();
    prompt->field()->setText("  Study laptop ");
    WidgetDriver::click(WidgetDriver::button(prompt, TextPromptSheet::kSave));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return device->subtitle() == "Study laptop"; }));
    auto database = runTask(container.future(ostrelDatabaseProvider));
    // The row alone could show a name that was never saved, so the database and the identity
    // provider are asked as well.
    EXPECT_EQ(VaultDao(*database).readSetting(DeviceIdentityStore::kDisplayNameSetting), "Study laptop");
    EXPECT_EQ(runTask(container.future(deviceIdentityProvider))->displayName, "Study laptop");
}

// With "lock when I leave" on, taking the window down while unlocked does not lock
// against screens that are half gone.
TEST_F(SettingsScreenTest, TheWindowGoesDownWithLockOnLeavingOn) {
    prepare(false);
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    WidgetDriver::click(screen->row(Locking::kLockOnLeaving));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return stored().lockOnBackground; }));
    // Destroys the window with the session still open, so the page pointer must not be used from
    // here on. No expectation follows: the test passes if the teardown, and the events it leaves
    // for the next line to run, go through without a crash.
    app.reset();
    WidgetDriver::pump(std::chrono::milliseconds(50));
}

TEST_F(SettingsScreenTest, Screenshots) {
    prepare();
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    // Pictures taken before the profiles load would lack their rows.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->rows(Profiles::kProfiles).size() == 3; }));
    lookInBothThemes(*app, "settings-master", {.backdrop = false});
    WidgetDriver::click(screen->row(Danger::kFactoryReset));
    FactoryResetDialog* dialog = sheet<FactoryResetDialog>();
    ASSERT_NE(dialog, nullptr);
    // Typed as key presses, as a user would, to picture the dialog with its confirmation filled
    // in. The reset is never confirmed.
    QTest::keyClicks(dialog->confirmField(), "RESET");
    WidgetDriver::pump(std::chrono::milliseconds(300));
    // The screen lies under the dialog's scrim: what must read well is the dialog.
    saveScreenshot(*app, "factory-reset-dialog-open");
    lookInBothThemes(*dialog, "factory-reset-dialog", {.backdrop = false});
}


}  // namespace
}  // namespace ostrel::test
