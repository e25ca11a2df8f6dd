/*
 * Drives the unlock screen with typing, clicks, drags and keys, and checks both what is visible
 * and what the controller and the lock report. A test hands the screen its settings, waits for the
 * page it needs, enters a code and then waits for the outcome, because answers arrive through the
 * event loop. The screen and the fake services share one lock, so an unlock is read from there.
 * Time moves by hand through the fake clock, while timers and page changes run in real time.
 */
#include "application/features/unlock/view/unlock_screen.h"

#include "application/features/unlock/view/opening_curtain.h"
#include "application/features/unlock/view/unlock_dialogs.h"
#include "application/shared/pattern_lock.h"
#include "application/shared/pin_pad.h"
#include "application/theme/ostrel_theme.h"
#include "tests/application/features/support/pin_entry.h"
#include "tests/application/features/unlock/fake_unlock_services.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/widget_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace ostrel::unlock_screen_test {

using namespace std::chrono_literals;
using Code = test::FakeUnlockServices::Code;
using test::WidgetDriver;

// Gives each test a screen that is shown but has no settings yet. The screen is declared last and
// so destroyed first, while the services and the clock its controller was built with still exist.
class UnlockScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        // PINs and patterns are not in this table. A test that needs one to succeed adds its
        // digits itself.
        services->codes = {{"master", Code::success}, {"decoy", Code::decoy}};
        // Locks without offering biometrics, so the password page comes first even where a test's
        // settings enable them. The text is the reason the screen shows.
        services->lockHolder->lock(false, QStringLiteral("Locked after inactivity"));
        screen = std::make_unique<UnlockScreen>(std::make_unique<Unlock>(services, clock, nullptr),
                                                services->lockHolder);
        WidgetDriver::show(*screen, QSize(480, 760));
    }

    // Looks for the exact text in labels first, then in buttons. A hidden label with the same text
    // does not end the search, since a visible one may follow. isVisibleTo asks about visibility
    // relative to the screen, so the result does not depend on the window itself being shown.
    bool visible(const QString& text) {
        for (auto* label : screen->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(screen.get())) return true;
        }
        QAbstractButton* button = WidgetDriver::button(screen.get(), text);
        return button && button->isVisibleTo(screen.get());
    }

    // Gives null until the password page exists, which is why tests wait for it after setSettings.
    QLineEdit* passwordField() { return screen->findChild<QLineEdit*>(QStringLiteral("unlockPassword")); }

    // Returns void because a fatal assertion needs that. A failed ASSERT leaves this helper only,
    // and the calling test runs on.
    void typeAndUnlock(const QString& text) {
        QLineEdit* field = passwordField();
        ASSERT_TRUE(field);
        WidgetDriver::type(field, text);
        WidgetDriver::click(WidgetDriver::button(screen.get(), UnlockScreen::kUnlock));
    }

    std::shared_ptr<test::FakeUnlockServices> services = std::make_shared<test::FakeUnlockServices>();
    test::FakeClock clock;
    std::unique_ptr<UnlockScreen> screen;
};

// Until the settings arrive the screen cannot know which methods exist, so it shows the biometric
// prompt and offers no other method. Default settings have neither PIN, pattern nor biometrics,
// which leaves the password with nothing to switch to.
TEST_F(UnlockScreenTest, BeforeTheSettingsTheBiometricPromptThenThePasswordAlone) {
    EXPECT_TRUE(visible(UnlockScreen::kConfirmItsYou));
    EXPECT_FALSE(visible(UnlockScreen::kAnotherMethod));
    EXPECT_TRUE(visible(QStringLiteral("Locked after inactivity")));

    screen->setSettings(AppSettings{});
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() != nullptr; }));
    EXPECT_FALSE(visible(UnlockScreen::kAnotherMethod));
    EXPECT_FALSE(visible(UnlockScreen::kUseBiometric));
    EXPECT_TRUE(visible(UnlockScreen::kStartOver));
}

TEST_F(UnlockScreenTest, BiometricsAreOfferedFirstOnlyWhenTheLockOffersThem) {
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        services->lockHolder->lock(offered, std::nullopt);
        // Each round locks first and then builds its own screen, so that screen starts from this
        // round's offer. The fixture's screen was built under a lock that offered none.
        UnlockScreen visit(std::make_unique<Unlock>(services, clock, nullptr), services->lockHolder);
        visit.setSettings(AppSettings{.biometricEnabled = true});
        WidgetDriver::pump(20ms);
        if (offered) {  // the prompt was cancelled: a failure, and the chooser opens
            EXPECT_EQ(visit.unlock().state().error, UnlockTexts::kBiometricFailed);
            EXPECT_TRUE(visit.unlock().state().choosing);
        } else {
            // The setting alone is not enough: with biometrics enabled but not offered by the
            // lock, no prompt runs, so there is no failure to report either.
            EXPECT_EQ(visit.unlock().state().method, UnlockMethod::password);
            EXPECT_FALSE(visit.unlock().state().error);
        }
    }
}

// Each failure must empty the field, or the next guess would be added to the last one. The first
// two failures leave the field usable, and the third starts a lock-out of five seconds that
// disables both the field and the button.
TEST_F(UnlockScreenTest, AWrongPasswordShowsIncorrectWithAnEmptyFieldAndLocksOutOnTheThird) {
    screen->setSettings(AppSettings{.hasPin = true});
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() != nullptr; }));
    EXPECT_TRUE(visible(UnlockScreen::kAnotherMethod));
    for (int i = 0; i < 3; ++i) {
        typeAndUnlock(QStringLiteral("wrong"));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return visible(UnlockTexts::kIncorrect); }));
        EXPECT_TRUE(passwordField()->text().isEmpty());
    }
    EXPECT_TRUE(visible(QStringLiteral("Try again in 5s")));
    EXPECT_FALSE(passwordField()->isEnabled());
    EXPECT_FALSE(WidgetDriver::button(screen.get(), UnlockScreen::kUnlock)->isEnabled());

    // Once the lock-out is over the field takes the keyboard again: what is typed next
    // lands in it (the countdown looks at the clock once a second).
    clock.advance(5000);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField()->isEnabled(); }));
    EXPECT_TRUE(passwordField()->hasFocus());
    // The keys go to whichever widget has the focus and not to the field by name, so the text
    // check fails if the focus went elsewhere.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("master"));
    EXPECT_EQ(passwordField()->text(), "master");
}

TEST_F(UnlockScreenTest, TheChooserListsTheMethodsAndPicksOne) {
    screen->setSettings(AppSettings{.hasPin = true, .hasPattern = true});
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() != nullptr; }));
    WidgetDriver::click(WidgetDriver::button(screen.get(), UnlockScreen::kAnotherMethod));
    EXPECT_TRUE(visible(UnlockScreen::kChooserTitle));
    // Tiles are told apart by their accessible names, which are also what a screen reader would
    // announce.
    QWidget* pinTile = nullptr;
    QStringList tiles;
    for (auto* tile : screen->findChildren<QWidget*>(QStringLiteral("methodTile"))) {
        tiles << tile->accessibleName();
        if (tile->accessibleName() == QStringLiteral("PIN")) pinTile = tile;
    }
    // The order is part of the check. Biometrics are missing because these settings do not enable
    // them, and the password comes last.
    EXPECT_EQ(tiles, (QStringList{"PIN", "Pattern", "Password"}));
    WidgetDriver::click(pinTile);
    EXPECT_EQ(screen->unlock().state().method, UnlockMethod::pin);
    EXPECT_FALSE(screen->unlock().state().choosing);
}

TEST_F(UnlockScreenTest, TheChooserAndThePinWorkFromTheKeyboard) {
    services->codes["2580"] = Code::success;
    screen->setSettings(AppSettings{.hasPin = true, .hasPattern = true});
    // Qt gives keyboard focus to widgets of the active window only, so without this the focus
    // checks below could not pass.
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() && passwordField()->hasFocus(); }));
    QAbstractButton* another = WidgetDriver::button(screen.get(), UnlockScreen::kAnotherMethod);
    // Presses Tab up to five times instead of a fixed number, so the test does not depend on how
    // many widgets lie between the field and the button. The focused widget is looked up again for
    // each press because the focus has moved.
    for (int i = 0; i < 5 && !another->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(another->hasFocus());
    QTest::keyClick(another, Qt::Key_Space);
    ASSERT_TRUE(screen->unlock().state().choosing);

    // The first method has the focus; Tab goes on to the next, Enter picks it.
    WidgetDriver::pump();
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("PIN"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Pattern"));
    // Steps back from Pattern to PIN, so Enter must pick the tile that has the focus now and not
    // the one reached last by Tab.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    ASSERT_EQ(screen->unlock().state().method, UnlockMethod::pin);
    ASSERT_FALSE(screen->unlock().state().choosing);

    WidgetDriver::pump();
    // The digits are sent to the focused widget, so the pad must have taken the focus by itself
    // once the PIN page opened. Return then submits them, without a click on the pad.
    ASSERT_TRUE(qobject_cast<PinPad*>(QApplication::focusWidget()));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2580"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return services->lockHolder->state() == VaultLockState(VaultUnlocked{}); }));
}

// Measures the PIN page before and after a lock-out in a window of 1280 by 720. The error and the
// countdown must fit into room the page already has: if they pushed the pad down, a finger or
// pointer aimed at a digit would hit another one.
TEST_F(UnlockScreenTest, AtTheSmallestWindowThePinPageFitsAndStaysPutThroughErrors) {
    OstrelTheme::apply(OstrelTheme::forAccent(QString(), false));  // its sizes, as the program shows it
    // Replaces the fixture's screen, since the theme must be in place before the widgets are built
    // and measured.
    screen = std::make_unique<UnlockScreen>(std::make_unique<Unlock>(services, clock, nullptr),
                                            services->lockHolder);
    WidgetDriver::show(*screen, QSize(1280, 720));
    // Everything the page can show at once: the reason, the fingerprint button, the other
    // methods, then an error and the countdown.
    screen->setSettings(AppSettings{.hasPin = true, .biometricEnabled = true});
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() != nullptr; }));
    screen->unlock().chooseMethod(UnlockMethod::pin);
    // Gives the change of page time to finish. A position taken halfway through would differ from
    // the later one for no reason the test cares about.
    WidgetDriver::pump(std::chrono::milliseconds(300));
    PinPad* pad = screen->findChild<PinPad*>();
    auto* scroller = screen->findChild<QScrollArea*>();
    ASSERT_TRUE(pad && scroller);
    ASSERT_TRUE(visible(UnlockScreen::kUseBiometric));
    // Measured against the screen and not the pad's parent, so a shift of a container around the
    // pad counts as movement too.
    const auto padTop = [&] { return pad->mapTo(screen.get(), QPoint(0, 0)).y(); };
    const int before = padTop();
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());

    for (int i = 0; i < 3; ++i) test::enterPin(*pad, QStringLiteral("1111"));  // wrong, then locked out
    // Waits for the lock-out and not for the error text, because that text already appears after
    // the first wrong PIN, before the countdown exists.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->unlock().state().lockedOut(); }));
    WidgetDriver::pump();
    EXPECT_TRUE(visible(UnlockTexts::kIncorrect));
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
    EXPECT_EQ(padTop(), before);
    const QRect shown = scroller->viewport()->rect();
    // The casts give the list one element type, as the pad and the button are different classes.
    for (QWidget* part : {static_cast<QWidget*>(pad), static_cast<QWidget*>(WidgetDriver::button(
                                                           screen.get(), UnlockScreen::kStartOver))}) {
        // Puts the widget's rectangle into viewport coordinates. contains() then asks for the
        // whole rectangle, so a button cut off at the lower edge fails even if its top can be
        // seen.
        const QRect at(part->mapTo(scroller->viewport(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(shown.contains(at)) << part->metaObject()->className();
    }
    test::lookAt(*screen, QStringLiteral("unlock-pin-lockout-1280x720"));
}

TEST_F(UnlockScreenTest, AWrongPinClearsThePadAndTheRightOneUnlocks) {
    services->codes["2580"] = Code::success;
    screen->setSettings(AppSettings{.hasPin = true});
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() != nullptr; }));
    screen->unlock().chooseMethod(UnlockMethod::pin);
    PinPad* pad = screen->findChild<PinPad*>();
    ASSERT_TRUE(pad);
    for (int i = 0; i < 2; ++i) {  // each failure is a new error and empties the pad again
        test::enterPin(*pad, QStringLiteral("1111"));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return visible(UnlockTexts::kIncorrect); }));
        EXPECT_EQ(pad->enteredLength(), 0);
    }
    test::enterPin(*pad, QStringLiteral("2580"));
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return services->lockHolder->state() == VaultLockState(VaultUnlocked{}); }));
    // A successful unlock logs four calls: unlock, isDeviceRevoked, migrateAndRefresh and
    // openSession. With the two wrong PINs before it the log has six entries, and 6 - 4 = 2 is the
    // index of the right PIN's unlock.
    EXPECT_EQ(services->calls[services->calls.size() - 4], "unlock 2580");
}

// Dots are numbered row by row from 0 at the top left to 8 at the bottom right. Going from 0 to 6
// passes over 3, and from 6 to 8 passes over 7, so three drag points give the five digits 03678.
TEST_F(UnlockScreenTest, ADrawnPatternIsAttemptedAsItsDigits) {
    services->codes["03678"] = Code::success;
    screen->setSettings(AppSettings{.hasPattern = true});
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() != nullptr; }));
    screen->unlock().chooseMethod(UnlockMethod::pattern);
    PatternLock* lock = screen->findChild<PatternLock*>();
    ASSERT_TRUE(lock);
    // The drag aims at points on the pad, so the pad has to be on the screen before its centres
    // are used.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return lock->isVisible(); }));
    // Top left, down to bottom left, across to bottom right: the dots passed over count.
    WidgetDriver::drag(lock, {lock->centre(0), lock->centre(6), lock->centre(8)});
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return services->lockHolder->state() == VaultLockState(VaultUnlocked{}); }));
    EXPECT_EQ(services->calls.front(), "unlock 03678");
}

TEST_F(UnlockScreenTest, TheCurtainCoversTheScreenWhileTheVaultOpens) {
    // Holds the vault's answer back, so the state between submitting and opening lasts long enough
    // to be looked at.
    services->gate = std::make_shared<Completer<bool>>();
    screen->setSettings(AppSettings{});
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() != nullptr; }));
    typeAndUnlock(QStringLiteral("master"));
    // Checked without waiting, so the curtain has to go up as part of the click itself. A later
    // one would leave the password field in view for a moment.
    ASSERT_TRUE(screen->curtain());
    EXPECT_TRUE(screen->curtain()->isVisible());
    EXPECT_FALSE(passwordField()->isVisible());
    EXPECT_FALSE(screen->curtain()->isSlow());
    services->gate->complete(true);
    // The curtain stays after the vault has answered. Taking it down here would show the unlock
    // page again between success and the vault's own screen.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->unlock().state().opening; }));
    EXPECT_TRUE(screen->curtain());
    EXPECT_EQ(services->lockHolder->state(), VaultLockState(VaultUnlocked{}));
}

TEST_F(UnlockScreenTest, ADecoyCodeAsksOpenTheVaultWithoutBlockingTheLoop) {
    screen->setSettings(AppSettings{});
    // Dismissal comes first because it leaves the vault locked and must bring the password page
    // back for the second round. Opening unlocks the vault, so it can only come last.
    for (const bool open : {false, true}) {
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return passwordField() != nullptr; }));
        typeAndUnlock(QStringLiteral("decoy"));
        // The test answers the dialog from the same thread that runs the event loop. A dialog with
        // a blocking loop of its own would hold up this wait, and the answer below would not be
        // reached.
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen->openVaultDialog() != nullptr; }));
        OpenVaultDialog* dialog = screen->openVaultDialog();
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return dialog->isVisible(); }));
        if (open) {
            WidgetDriver::click(WidgetDriver::button(dialog, OpenVaultDialog::kOpen));
            ASSERT_TRUE(WidgetDriver::waitUntil([&] { return services->lockHolder->state() == VaultLockState(VaultUnlocked{}); }));
            EXPECT_EQ(services->opened, std::vector<std::string>{"decoy"});
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);  // dismissed without an answer
            // Closing the dialog with Escape counts as a refusal: the pending question goes away
            // and no session is opened.
            ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !screen->unlock().state().duressPending; }));
            EXPECT_TRUE(services->opened.empty());
        }
    }
}

// Spaces and tabs around the phrase are forgiven, but its case, its inner single space and its
// punctuation must match. An empty field is refused.
TEST_F(UnlockScreenTest, DeleteEverythingWaitsForTheExactPhrase) {
    const std::vector<std::pair<QString, bool>> table{
        {QStringLiteral("START OVER"), true},   {QStringLiteral("  START OVER \t"), true},
        {QStringLiteral("start over"), false},  {QStringLiteral("START  OVER"), false},
        {QStringLiteral("START OVER."), false}, {QString(), false},
    };
    for (const auto& [typed, accepted] : table) EXPECT_EQ(StartOverDialog::accepts(typed), accepted) << typed.toStdString();

    screen->setSettings(AppSettings{});
    WidgetDriver::click(WidgetDriver::button(screen.get(), UnlockScreen::kStartOver));
    StartOverDialog* dialog = screen->startOverDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return dialog->isVisible(); }));
    WidgetDriver::type(dialog->field(), QStringLiteral("start over"));
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    // Empties the field so the second phrase is judged alone and not together with the rejected
    // one.
    dialog->field()->clear();
    WidgetDriver::type(dialog->field(), QStringLiteral(" START OVER "));
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    WidgetDriver::click(dialog->confirmButton());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return services->lockHolder->state() == VaultLockState(VaultNeedsSetup{}); }));
    // The complete list shows that starting over needs no unlock at all. The data is erased first,
    // and the session and the knowledge that a vault exists are dropped after that.
    EXPECT_EQ(services->calls, (std::vector<std::string>{"destroyVaultData", "closeSession", "invalidateVaultExists"}));
}

}  // namespace ostrel::unlock_screen_test
