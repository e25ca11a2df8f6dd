/*
 * Opens the removed-device screen on a lock already marked removed, looks for the title and body
 * among its labels at any depth, and clicks OK to see the state change on that same lock.
 */
#include "application/features/removed/view/device_removed_screen.h"

#include "application/router/lock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLabel>
#include <QAbstractButton>
#include <gtest/gtest.h>

namespace ostrel::removed_test {

using test::WidgetDriver;

TEST(DeviceRemovedScreenTest, TellsWhatHappenedAndOkLeadsToSetup) {
    test::qtApp();
    auto lock = std::make_shared<Lock>();
    lock->removed();
    DeviceRemovedScreen screen(lock);
    WidgetDriver::show(screen, QSize(480, 640));
    QStringList texts;
    for (auto* label : screen.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(DeviceRemovedScreen::kTitle));
    EXPECT_TRUE(texts.contains(DeviceRemovedScreen::kBody));
    WidgetDriver::click(WidgetDriver::button(&screen, DeviceRemovedScreen::kOk));
    // Compares the whole state value, so ending in some other unlocked or locked state fails too.
    EXPECT_EQ(lock->state(), VaultLockState(VaultNeedsSetup{}));
}

}  // namespace ostrel::removed_test
