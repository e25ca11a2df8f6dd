/*
 * Checks when the privacy shield covers its content, when screen protection calls its platform
 * hook, and how a window's visibility reaches the lifecycle state. The tests share a fixture that
 * gives each one a fresh lifecycle object. The cover test sets that state by hand, while the
 * window test lets a real widget drive it.
 */
#include "application/shell/lifecycle/privacy_screen.h"

#include "application/shell/lifecycle/app_lifecycle.h"
#include "application/shell/lifecycle/platform_capabilities.h"
#include "application/shell/lifecycle/screen_protection.h"
#include "application/shell/lifecycle/window_lifecycle.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>
#include <QLabel>

namespace ostrel::privacy_test {

using test::WidgetDriver;

class PrivacyScreenTest : public ::testing::Test {
public:
    void SetUp() override { test::qtApp(); }

    std::shared_ptr<AppLifecycle> lifecycle = std::make_shared<AppLifecycle>();
};

TEST_F(PrivacyScreenTest, CoversOnlyWhileEnabledAndAway) {
    PrivacyScreen screen(lifecycle, new QLabel(QStringLiteral("secret")), new PrivacyShield);
    screen.resize(300, 200);
    struct Step {
        const char* name;
        bool enabled;
        AppLifecycleState state;
        bool covered;
    };
    // The steps run on one screen, so each starts from what the previous one left. The last step
    // changes only the enabled flag, as the state is already hidden: enabling the cover must be
    // enough to show it.
    const std::vector<Step> steps{
        {"unlocked and in front", true, AppLifecycleState::resumed, false},
        {"switched to another application", true, AppLifecycleState::inactive, true},
        {"minimised", true, AppLifecycleState::hidden, true},
        {"paused", true, AppLifecycleState::paused, true},
        {"back in front", true, AppLifecycleState::resumed, false},
        {"locked, then away", false, AppLifecycleState::inactive, false},
        {"locked and hidden", false, AppLifecycleState::hidden, false},
        {"unlocked while still away", true, AppLifecycleState::hidden, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        screen.setCoverEnabled(step.enabled);
        lifecycle->setState(step.state);
        EXPECT_EQ(screen.isCovering(), step.covered);
        // The screen itself is never shown, so isVisible() would be false throughout;
        // isVisibleTo() tells whether the shield would appear along with its parent.
        EXPECT_EQ(screen.shield()->isVisibleTo(&screen), step.covered);
        if (step.covered) {
            EXPECT_EQ(screen.shield()->geometry(), screen.rect());
        }
    }
}

class CountingProtection : public ScreenProtection {
public:
    using ScreenProtection::ScreenProtection;
    std::vector<bool> applied;

protected:
    // Replaces the platform hook with a record of its calls. Whether to call it is still decided
    // by the base class, so four requests (on, on, off, off) must leave two entries.
    QCoro::Task<> apply(bool on) override {
        applied.push_back(on);
        co_return;
    }
};

TEST_F(PrivacyScreenTest, ScreenProtectionTellsThePlatformOnlyOfChanges) {
    CountingProtection protection(PlatformCapabilities::current());
    test::runTask(protection.enable());
    test::runTask(protection.enable());
    test::runTask(protection.disable());
    test::runTask(protection.disable());
    EXPECT_EQ(protection.applied, (std::vector<bool>{true, false}));

    // The real platform hook does nothing and completes at once.
    ScreenProtection real(PlatformCapabilities::current());
    test::runTask(real.enable());
    EXPECT_TRUE(real.enabled());
}

TEST_F(PrivacyScreenTest, LinuxDoesNotKeepTheDeviceKeyInHardware) {
    const PlatformCapabilities capabilities = PlatformCapabilities::current();
    EXPECT_FALSE(capabilities.deviceKeyInHardware);
    EXPECT_EQ(capabilities.platformName, QStringLiteral("Linux"));
}

TEST_F(PrivacyScreenTest, AMinimisedOrHiddenMainWindowIsHidden) {
    QWidget window;
    WindowLifecycle binding(lifecycle, &window);
    WidgetDriver::show(window, QSize(300, 200));
    window.activateWindow();
    // Waits for anything but hidden rather than for resumed, because a window may be visible
    // without having been given the focus.
    EXPECT_TRUE(
        WidgetDriver::waitUntil([&] { return lifecycle->state() != AppLifecycleState::hidden; }));

    window.showMinimized();
    EXPECT_TRUE(
        WidgetDriver::waitUntil([&] { return lifecycle->state() == AppLifecycleState::hidden; }));
    window.showNormal();
    EXPECT_TRUE(
        WidgetDriver::waitUntil([&] { return lifecycle->state() != AppLifecycleState::hidden; }));
    window.hide();
    // There is no waiting here, so the state must change within the hide() call itself.
    EXPECT_EQ(lifecycle->state(), AppLifecycleState::hidden);
}

}  // namespace ostrel::privacy_test
