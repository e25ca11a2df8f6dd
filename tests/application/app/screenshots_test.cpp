#include "application/shell/lifecycle/privacy_screen.h"
#include "application/shell/settings/settings.h"
#include "application/router/route_paths.h"
#include "tests/application/app/app_fixture.h"
#include "tests/support/qt/sight.h"

namespace ostrel::screenshots_test {

using test::lookAt;
using test::WidgetDriver;

// The shell's screens as the whole program shows them, the vault screen in both themes
// switched through the preferences: what a person would see is checked, and pictures
// are written when OSTREL_SCREENSHOTS names a folder.
class ShellScreenshotsTest : public test::AppFixture {};

TEST_F(ShellScreenshotsTest, SplashVaultScreenAndPrivacyCover) {
    const test::LookFor flat{.backdrop = false};
    createVault();
    startApp(QSize(900, 600));
    ASSERT_EQ(app->router().location(),
              RoutePaths::kSplash);  // held briefly: the desktop asks for no motion
    lookAt(*app, QStringLiteral("shell_splash"), flat);
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    lookAt(*app, QStringLiteral("shell_unlock"));
    unlock();
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    WidgetDriver::pump(std::chrono::milliseconds(120));  // the published deadline, a mesh frame
    lookAt(*app, QStringLiteral("shell_vault"));
    test::runTask(container.read(settingsProvider)->setThemeMode("dark"));
    WidgetDriver::pump(std::chrono::milliseconds(120));
    lookAt(*app, QStringLiteral("shell_vault_dark"));
    EXPECT_LT(test::meanLightness(app->grab().toImage()), 0.35);

    container.read(appLifecycleProvider)->setState(AppLifecycleState::inactive);
    ASSERT_TRUE(app->privacyScreen()->isCovering());
    lookAt(*app, QStringLiteral("shell_privacy_cover"), flat);
    container.read(appLifecycleProvider)->setState(AppLifecycleState::resumed);
    EXPECT_FALSE(app->privacyScreen()->isCovering());
}

}  // namespace ostrel::screenshots_test
