// The splash, first-run, unlock and removed-device screens in every state they show, each
// switched from the light to the dark theme and back while it stays up: what a person
// would see is checked in both (every text readable, the backdrop showing behind the
// content, the page following the theme), and pictures are saved when OSTREL_SCREENSHOTS
// names a folder.

#include "application/features/removed/view/device_removed_screen.h"
#include "application/features/setup/view/setup_screen.h"
#include "application/features/splash/view/splash_screen.h"
#include "application/features/unlock/view/unlock_dialogs.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "tests/application/features/setup/fake_setup_services.h"
#include "tests/application/features/support/themes.h"
#include "tests/application/features/unlock/fake_unlock_services.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/qt/wait_until.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace ostrel::screenshots_test {

using namespace std::chrono_literals;
using test::lookInBothThemes;
using test::WidgetDriver;

const QSize kWindow(520, 860);
// For the splash and the dialogs, which are looked at without asking for a backdrop behind the
// content. The other screens use the default LookFor.
const test::LookFor kFlatPage{.backdrop = false};

// Gives the event loop 300 ms so that queued work and short animations can run before a look is
// taken.
void settle() { WidgetDriver::pump(300ms); }

TEST(EntryScreensTest, Splash) {
    test::qtApp();
    SplashScreen screen([] {}, []() -> QCoro::Task<bool> { co_return false; }, [] { return true; });
    WidgetDriver::show(screen, kWindow);
    settle();
    // The look is taken only once progress has reached its end, so the picture can't catch the
    // splash halfway.
    ASSERT_EQ(screen.progress(), 1.0);
    lookInBothThemes(screen, QStringLiteral("splash"), kFlatPage);
}

// Walks one SetupScreen through the flow by driving its Setup directly. Each step is reached from
// the one before, so the calls can't be reordered, and the asserts on step stop the test before a
// picture is saved under the wrong name.
TEST(EntryScreensTest, EverySetupStep) {
    test::qtApp();
    auto services = std::make_shared<test::FakeSetupServices>();
    services->biometric.available = crypto::BiometricAvailability::available;
    SetupScreen::Options options;
    // The device name, key store and platform are fixed here, so the pictures don't change with
    // the machine that runs the test.
    options.defaultDeviceName = [] { return QStringLiteral("DESKTOP 7Q2K"); };
    options.hardwareKeyStore = false;
    options.platformName = QStringLiteral("Linux");
    SetupScreen screen(std::make_unique<ostrel::Setup>(services), options);
    ostrel::Setup& setup = screen.setup();
    WidgetDriver::show(screen, kWindow);
    settle();
    lookInBothThemes(screen, QStringLiteral("setup-welcome"));
    setup.chooseJoin();
    settle();
    lookInBothThemes(screen, QStringLiteral("setup-join"));
    // Join and create are both chosen from the welcome step, so the walk goes back there before it
    // takes the other branch.
    setup.backToWelcome();
    setup.chooseCreate();
    settle();
    lookInBothThemes(screen, QStringLiteral("setup-master-password"));
    test::runTask(setup.setMasterPassword(QString(), QString()));  // refused: the error shows
    settle();
    lookInBothThemes(screen, QStringLiteral("setup-master-password-error"));
    // Only the first argument differs from the refused call above: with a password given and the
    // second still empty, setup moves on to the biometric choice.
    test::runTask(setup.setMasterPassword(QStringLiteral("pw"), QString()));
    settle();
    ASSERT_EQ(setup.state().step, SetupStep::biometricChoice);
    lookInBothThemes(screen, QStringLiteral("setup-biometric"));
    // Declining is still a choice that has to be confirmed: the step changes to pin after
    // confirmBiometricChoice(), not here.
    setup.chooseBiometrics(false);
    test::runTask(setup.confirmBiometricChoice());
    settle();
    ASSERT_EQ(setup.state().step, SetupStep::pin);
    lookInBothThemes(screen, QStringLiteral("setup-pin"));
    // The message is shown directly, without entering two different PINs, so setup stays on the
    // pin step and setPin() below can carry on from it.
    screen.showSnack(SetupScreen::kMismatch);
    lookInBothThemes(screen, QStringLiteral("setup-pin-mismatch"));
    test::runTask(setup.setPin(QStringLiteral("2468")));
    settle();
    ASSERT_EQ(setup.state().step, SetupStep::removalPassword);
    lookInBothThemes(screen, QStringLiteral("setup-removal-password"));
}

// Takes one UnlockScreen from its first look through each method, a lockout, both dialogs and the
// opening curtain. State carries over from look to look, so the refused codes and the clock change
// matter to what follows.
TEST(EntryScreensTest, UnlockInEveryState) {
    test::qtApp();
    auto services = std::make_shared<test::FakeUnlockServices>();
    services->lockHolder->lock(false, QStringLiteral("Locked after inactivity"));
    // "1357" is the one code listed as a success. The test counts on "0000" and "wrong", which are
    // not listed, being refused.
    services->codes = {{"1357", test::FakeUnlockServices::Code::success}};
    test::FakeClock clock;
    UnlockScreen screen(std::make_unique<Unlock>(services, clock, nullptr), services->lockHolder);
    WidgetDriver::show(screen, kWindow);
    settle();
    lookInBothThemes(screen, QStringLiteral("unlock-biometric"));  // before the settings load
    screen.setSettings(AppSettings{.hasPin = true, .hasPattern = true});
    settle();
    lookInBothThemes(screen, QStringLiteral("unlock-password"));
    screen.unlock().chooseMethod(UnlockMethod::pin);
    // PINs go through submitPassword() as well. The method chosen just before is what makes this
    // an attempt on the PIN page.
    test::runTask(screen.unlock().submitPassword(QStringLiteral("0000")));
    settle();
    lookInBothThemes(screen, QStringLiteral("unlock-pin-error"));
    screen.unlock().chooseMethod(UnlockMethod::pattern);
    settle();
    lookInBothThemes(screen, QStringLiteral("unlock-pattern"));
    screen.unlock().showChooser();
    settle();
    lookInBothThemes(screen, QStringLiteral("unlock-chooser"));
    screen.unlock().chooseMethod(UnlockMethod::password);
    // Together with the "0000" above, four submissions have been refused by the time the lockout
    // is asserted.
    for (int i = 0; i < 3; ++i) test::runTask(screen.unlock().submitPassword(QStringLiteral("wrong")));
    settle();
    ASSERT_TRUE(screen.unlock().state().lockedOut());
    lookInBothThemes(screen, QStringLiteral("unlock-lockout"));

    OpenVaultDialog open(&screen);
    // open() returns at once, where exec() would hold the test in the dialog's own loop and no
    // look could be taken.
    open.open();
    settle();
    lookInBothThemes(open, QStringLiteral("dialog-open-vault"), kFlatPage);
    open.reject();
    StartOverDialog startOver(&screen);
    startOver.open();
    // The phrase is typed in so that the dialog is pictured filled in, not with an empty field.
    WidgetDriver::type(startOver.field(), StartOverDialog::kPhrase);
    settle();
    lookInBothThemes(startOver, QStringLiteral("dialog-start-over"), kFlatPage);
    startOver.reject();

    // Moves only the fake clock, by 600,000 ms or ten minutes. The wait then keeps the loop
    // running until the state itself says the lockout is over, which has to happen before a code
    // is submitted again.
    clock.advance(600'000);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !screen.unlock().state().lockedOut(); }, test::kGenerousCeiling));
    screen.unlock().chooseMethod(UnlockMethod::pin);
    // An open gate holds the right code's submission unfinished, which keeps the curtain up long
    // enough to be pictured. For that reason the next submission isn't passed to runTask(), which
    // would wait for a task that can't end before the gate is completed.
    services->gate = std::make_shared<Completer<bool>>();
    screen.unlock().submitPassword(QStringLiteral("1357"));
    settle();
    ASSERT_TRUE(screen.curtain());
    lookInBothThemes(screen, QStringLiteral("unlock-opening"));
    services->gate->complete(true);
    // Lets the released submission run on while the screen and services still exist.
    WidgetDriver::pump();
}

// The lock is left as built, without a call to removed(): this look covers the screen's drawing
// alone.
TEST(EntryScreensTest, Removed) {
    test::qtApp();
    DeviceRemovedScreen screen(std::make_shared<Lock>());
    WidgetDriver::show(screen, kWindow);
    settle();
    lookInBothThemes(screen, QStringLiteral("removed"));
}

}  // namespace ostrel::screenshots_test
