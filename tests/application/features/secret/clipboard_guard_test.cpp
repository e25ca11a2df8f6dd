/*
 * Drives the guard on a fake clock and reads the application's clipboard to see when a copied
 * value leaves it: once the hold is over or the lock closes. Text that has replaced the value in
 * the meantime must survive both. Each test unlocks first, builds its own guard over the fixture's
 * timers and lock, and then moves time by hand, so nothing waits for real.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "application/features/secret/controller/clipboard_guard.h"
#include "application/router/lock.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/qt_app.h"

namespace ostrel::test {
namespace {

class ClipboardGuardTest : public ::testing::Test {
protected:
    ClipboardGuardTest() { qtApp(); }
    static QString clip() { return QGuiApplication::clipboard()->text(); }

    FakeClock clock;
    FakeTimers timers{clock};
    Lock lock;
};

TEST_F(ClipboardGuardTest, AValueLeavesTheClipboardAfterTheHoldAndOnLock) {
    lock.unlocked();
    ClipboardGuard guard(timers, &lock);
    guard.copy("hunter2");
    EXPECT_EQ(clip(), "hunter2");
    timers.advance(ClipboardGuard::kHold - std::chrono::milliseconds(1));
    EXPECT_EQ(clip(), "hunter2");
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(clip(), "");

    // A second copy starts the wait again.
    guard.copy("first");
    timers.advance(std::chrono::seconds(30));
    guard.copy("second");
    // Sixty seconds have passed since the first copy but thirty since the second, and the value
    // stays: its own hold counts.
    timers.advance(std::chrono::seconds(30));
    EXPECT_EQ(clip(), "second");

    lock.lock(false, std::nullopt);
    EXPECT_EQ(clip(), "");
    EXPECT_FALSE(guard.holdsValue());
}

TEST_F(ClipboardGuardTest, WhatTheUserCopiedSinceIsLeftAlone) {
    lock.unlocked();
    ClipboardGuard guard(timers, &lock);
    guard.copy("hunter2");
    QGuiApplication::clipboard()->setText("shopping list");
    timers.advance(ClipboardGuard::kHold);
    EXPECT_EQ(clip(), "shopping list");

    guard.copy("pin 1234");
    QGuiApplication::clipboard()->setText("notes");
    lock.lock(false, std::nullopt);
    EXPECT_EQ(clip(), "notes");
}

}  // namespace
}  // namespace ostrel::test
