#include "application/shell/lifecycle/privacy_screen.h"
#include "application/router/route_paths.h"
#include "tests/application/app/app_fixture.h"
#include "tests/support/qt/screenshot.h"

#include <QDir>

namespace ostrel::screenshots_test {

using test::saveScreenshot;
using test::WidgetDriver;

// Pictures of the shell's screens, written when OSTREL_SCREENSHOTS names a folder.
class ShellScreenshotsTest : public test::AppFixture {};

TEST_F(ShellScreenshotsTest, SplashVaultScreenAndPrivacyCover) {
    const bool saving = qEnvironmentVariableIsSet("OSTREL_SCREENSHOTS");

    createVault();
    startApp(QSize(900, 600));
    ASSERT_EQ(app->router().location(),
              RoutePaths::kSplash);  // held briefly: the desktop asks for no motion
    EXPECT_EQ(!saveScreenshot(*app, QStringLiteral("shell_splash")).isEmpty(), saving);
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    EXPECT_EQ(!saveScreenshot(*app, QStringLiteral("shell_unlock")).isEmpty(), saving);
    unlock();
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    WidgetDriver::pump(std::chrono::milliseconds(120));  // the published deadline, a mesh frame
    EXPECT_EQ(!saveScreenshot(*app, QStringLiteral("shell_vault")).isEmpty(), saving);

    container.read(appLifecycleProvider)->setState(AppLifecycleState::inactive);
    ASSERT_TRUE(app->privacyScreen()->isCovering());
    EXPECT_EQ(!saveScreenshot(*app, QStringLiteral("shell_privacy_cover")).isEmpty(), saving);
    container.read(appLifecycleProvider)->setState(AppLifecycleState::resumed);
    EXPECT_FALSE(app->privacyScreen()->isCovering());
}

}  // namespace ostrel::screenshots_test
