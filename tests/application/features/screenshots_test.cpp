// Pictures of the first-run, unlock and removed-device screens in both themes, saved
// when OSTREL_SCREENSHOTS names a folder; without it the screens are still built, shown
// and driven into each state.

#include "application/features/removed/view/device_removed_screen.h"
#include "application/features/setup/view/setup_screen.h"
#include "application/features/unlock/view/unlock_dialogs.h"
#include "application/features/unlock/view/unlock_screen.h"
#include "tests/application/features/setup/fake_setup_services.h"
#include "tests/application/features/support/themes.h"
#include "tests/application/features/unlock/fake_unlock_services.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/screenshot.h"
#include "tests/support/qt/widget_driver.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace ostrel::screenshots_test {

using namespace std::chrono_literals;
using test::WidgetDriver;

const QSize kWindow(520, 860);

void settle() { WidgetDriver::pump(300ms); }

TEST(EntryScreenshotsTest, SetupPages) {
    test::qtApp();
    test::inBothThemes([](const QString& suffix) {
        auto services = std::make_shared<test::FakeSetupServices>();
        SetupScreen::Options options;
        options.defaultDeviceName = [] { return QStringLiteral("DESKTOP 7Q2K"); };
        SetupScreen screen(std::make_unique<ostrel::Setup>(services), options);
        WidgetDriver::show(screen, kWindow);
        settle();
        test::saveScreenshot(screen, "setup-welcome" + suffix);
        screen.setup().chooseCreate();
        settle();
        test::saveScreenshot(screen, "setup-master-password" + suffix);
        test::runTask(screen.setup().setMasterPassword(QStringLiteral("pw"), QString()));
        settle();
        EXPECT_EQ(screen.setup().state().step, SetupStep::pin);
        test::saveScreenshot(screen, "setup-pin" + suffix);
    });
}

TEST(EntryScreenshotsTest, UnlockScreenStatesAndDialogs) {
    test::qtApp();
    test::inBothThemes([](const QString& suffix) {
        auto services = std::make_shared<test::FakeUnlockServices>();
        services->lockHolder->lock(false, QStringLiteral("Locked after inactivity"));
        test::FakeClock clock;
        UnlockScreen screen(std::make_unique<Unlock>(services, clock, nullptr), services->lockHolder);
        screen.setSettings(AppSettings{.hasPin = true, .hasPattern = true});
        WidgetDriver::show(screen, kWindow);
        settle();
        test::saveScreenshot(screen, "unlock-password" + suffix);
        screen.unlock().chooseMethod(UnlockMethod::pin);
        settle();
        test::saveScreenshot(screen, "unlock-pin" + suffix);
        screen.unlock().chooseMethod(UnlockMethod::pattern);
        settle();
        test::saveScreenshot(screen, "unlock-pattern" + suffix);
        screen.unlock().showChooser();
        settle();
        test::saveScreenshot(screen, "unlock-chooser" + suffix);
        screen.unlock().chooseMethod(UnlockMethod::password);
        for (int i = 0; i < 3; ++i) test::runTask(screen.unlock().submitPassword(QStringLiteral("wrong")));
        settle();
        EXPECT_TRUE(screen.unlock().state().lockedOut());
        test::saveScreenshot(screen, "unlock-lockout" + suffix);

        OpenVaultDialog open(&screen);
        open.open();
        settle();
        test::saveScreenshot(open, "dialog-open-vault" + suffix);
        open.reject();
        StartOverDialog startOver(&screen);
        startOver.open();
        WidgetDriver::type(startOver.field(), StartOverDialog::kPhrase);
        settle();
        test::saveScreenshot(startOver, "dialog-start-over" + suffix);
        startOver.reject();
    });
}

TEST(EntryScreenshotsTest, RemovedScreen) {
    test::qtApp();
    test::inBothThemes([](const QString& suffix) {
        DeviceRemovedScreen screen(std::make_shared<Lock>());
        WidgetDriver::show(screen, kWindow);
        settle();
        test::saveScreenshot(screen, "removed" + suffix);
    });
}

}  // namespace ostrel::screenshots_test
