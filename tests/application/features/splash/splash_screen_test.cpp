/*
 * Checks that the splash screen calls its done callback exactly once, whether the animation ends,
 * a reduced-motion hold ends, someone clicks, the setting is off or the settings cannot be read.
 * The preference loads through the event loop, so the tests first wait for the screen to run or
 * finish. After that they move the animations' clock by hand, and the clock has to be made before
 * the screen is shown. The last test leaves the screen out and reads the preference through a
 * provider container over a real database.
 */
#include "application/features/splash/view/splash_screen.h"

#include "application/features/splash/controller/splash_preference.h"

#include "application/core/provider_container.h"
#include "application/data/database/ostrel_database.h"
#include "application/app/providers/providers.h"
#include "application/data/settings/settings_store.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/qt/animation_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/wait_until.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel::splash_test {

using namespace std::chrono_literals;
using test::WidgetDriver;

QCoro::Task<AppSettings> settingsWith(bool splash) { co_return AppSettings{.splashEnabled = splash}; }
// The co_return is never reached, but it makes this function a coroutine. The exception therefore
// travels in the task and comes out where the task is awaited, not at the call.
QCoro::Task<AppSettings> unreadableSettings() {
    throw std::runtime_error("database is locked");
    co_return AppSettings{};
}

// The screen's callback holds `this`, so a Splash must stay where it was built and not be moved.
struct Splash {
    int done = 0;
    std::unique_ptr<SplashScreen> screen;

    Splash(bool wanted, bool reducedMotion) {
        test::qtApp();
        // The screen's loader shares ownership of the preference, which keeps it alive after the
        // constructor returns.
        auto preference = std::make_shared<SplashPreference>([wanted] { return settingsWith(wanted); });
        screen = std::make_unique<SplashScreen>([this] { ++done; }, [preference] { return preference->value(); },
                                                [reducedMotion] { return reducedMotion; });
        WidgetDriver::show(*screen, QSize(400, 300));
    }
};

// Timing on the animations' clock, which only the test moves.
TEST(SplashScreenTest, PlaysHoldsOrSkipsAsThePreferenceAndMotionSay) {
    struct Row {
        bool wanted;
        bool reduced;
        int handOverMs;  // 0: at once
    };
    // Reduced motion changes only how long a wanted splash stays. With the setting off both rows
    // hand over at once.
    for (const Row& row : {Row{true, false, SplashScreen::kAnimationMs}, Row{true, true, SplashScreen::kReducedHoldMs},
                           Row{false, true, 0}, Row{false, false, 0}}) {
        SCOPED_TRACE(testing::Message() << row.wanted << row.reduced);
        test::AnimationClock clock;
        Splash splash(row.wanted, row.reduced);
        // Rows with a hand-over time stop here with the screen running, the other two with done
        // already at 1.
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return splash.screen->isRunning() || splash.done == 1; }, test::kGenerousCeiling));
        if (row.handOverMs > 0) {
            // One millisecond short of the hand-over nothing may have happened yet. With reduced
            // motion the picture already stands at its end state, while the full animation is
            // still under way.
            clock.advanceBy(std::chrono::milliseconds(row.handOverMs - 1));
            EXPECT_EQ(splash.done, 0);
            EXPECT_EQ(splash.screen->progress() == 1.0, row.reduced);
            clock.advanceBy(1ms);
        }
        EXPECT_EQ(splash.done, 1);
        EXPECT_DOUBLE_EQ(splash.screen->progress(), 1.0);
        // A further second shows that no leftover timer or animation calls done again.
        clock.advanceBy(1000ms);
        EXPECT_EQ(splash.done, 1);
    }
}

// The first click ends the splash 100 ms into the animation. Neither the second click nor the time
// at which the animation would have ended may raise the count above 1.
TEST(SplashScreenTest, AClickCompletesOnceAndTheAnimationEndingAddsNothing) {
    test::AnimationClock clock;
    Splash splash(true, false);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return splash.screen->isRunning(); }, test::kGenerousCeiling));
    clock.advanceBy(100ms);
    WidgetDriver::click(splash.screen.get());
    WidgetDriver::click(splash.screen.get());
    EXPECT_EQ(splash.done, 1);
    clock.advanceBy(std::chrono::milliseconds(SplashScreen::kAnimationMs));
    EXPECT_EQ(splash.done, 1);
}

TEST(SplashScreenTest, UnreadableSettingsHandOverAtOnce) {
    // The hand-off then finds the vault unreadable too and says why; waiting for a click
    // would leave a blank window meanwhile. At once: the animations' clock stands still.
    test::AnimationClock clock;
    test::qtApp();
    int done = 0;
    SplashScreen screen([&] { ++done; }, [] { return SplashPreference(unreadableSettings).value(); },
                        [] { return false; });
    WidgetDriver::show(screen, QSize(400, 300));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return done == 1; }, test::kGenerousCeiling));
    EXPECT_FALSE(screen.isRunning());
    // A click that comes after the hand-over must not hand over again.
    WidgetDriver::click(&screen);
    EXPECT_EQ(done, 1);
}

// The database that wrote the setting is closed before the container opens the same folder, so the
// value has to come back from disk and not from the writer's objects.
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
