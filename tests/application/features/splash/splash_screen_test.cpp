#include "application/features/splash/view/splash_screen.h"

#include "application/features/splash/controller/splash_preference.h"

#include "application/core/provider_container.h"
#include "application/data/database/ostrel_database.h"
#include "application/app/providers/providers.h"
#include "application/data/settings/settings_store.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel::splash_test {

using namespace std::chrono_literals;
using test::WidgetDriver;

QCoro::Task<AppSettings> settingsWith(bool splash) { co_return AppSettings{.splashEnabled = splash}; }
QCoro::Task<AppSettings> unreadableSettings() {
    throw std::runtime_error("database is locked");
    co_return AppSettings{};
}

struct Splash {
    int done = 0;
    std::unique_ptr<SplashScreen> screen;

    Splash(bool wanted, bool reducedMotion) {
        test::qtApp();
        auto preference = std::make_shared<SplashPreference>([wanted] { return settingsWith(wanted); });
        screen = std::make_unique<SplashScreen>([this] { ++done; }, [preference] { return preference->value(); },
                                                [reducedMotion] { return reducedMotion; });
        WidgetDriver::show(*screen, QSize(400, 300));
    }
};

TEST(SplashScreenTest, PlaysHoldsOrSkipsAsThePreferenceAndMotionSay) {
    struct Row {
        bool wanted;
        bool reduced;
        int minMs;
        int maxMs;
    };
    for (const Row& row : {Row{true, false, 1300, 2600}, Row{true, true, 300, 1200}, Row{false, true, 0, 250},
                           Row{false, false, 0, 250}}) {
        SCOPED_TRACE(testing::Message() << row.wanted << row.reduced);
        QElapsedTimer timer;
        timer.start();
        Splash splash(row.wanted, row.reduced);
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return splash.done == 1; }, 4000ms));
        EXPECT_GE(timer.elapsed(), row.minMs);
        EXPECT_LE(timer.elapsed(), row.maxMs);
        EXPECT_DOUBLE_EQ(splash.screen->progress(), 1.0);
        WidgetDriver::pump(50ms);
        EXPECT_EQ(splash.done, 1);
    }
}

TEST(SplashScreenTest, AClickCompletesOnceAndTheAnimationEndingAddsNothing) {
    Splash splash(true, false);
    WidgetDriver::pump(100ms);
    WidgetDriver::click(splash.screen.get());
    WidgetDriver::click(splash.screen.get());
    EXPECT_EQ(splash.done, 1);
    WidgetDriver::pump(1500ms);
    EXPECT_EQ(splash.done, 1);
}

TEST(SplashScreenTest, UnreadableSettingsHandOverAtOnce) {
    // The hand-off then finds the vault unreadable too and says why; waiting for a click
    // would leave a blank window meanwhile.
    test::qtApp();
    int done = 0;
    SplashScreen screen([&] { ++done; }, [] { return SplashPreference(unreadableSettings).value(); },
                        [] { return false; });
    WidgetDriver::show(screen, QSize(400, 300));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return done == 1; }, 250ms));
    WidgetDriver::click(&screen);
    EXPECT_EQ(done, 1);
}

TEST(SplashPreferenceTest, FollowsTheStoredOpeningAnimationSetting) {
    test::qtApp();
    test::TempDir dir;
    {
        auto db = OstrelDatabase::open(dir.path());
        SettingsStore(VaultDao(*db)).write(AppSettings{.splashEnabled = false});
        db->close();
    }
    ProviderContainer container;
    container.overrideWith(ostrelDatabaseProvider, [&dir](ProviderRef&) -> QCoro::Task<std::shared_ptr<OstrelDatabase>> {
        co_return std::shared_ptr<OstrelDatabase>(OstrelDatabase::open(dir.path()));
    });
    EXPECT_FALSE(*test::runTask(container.future(splashPreferenceProvider)));
}

}  // namespace ostrel::splash_test
