/*
 * Checks the lock's states and the redirects they lead to. One table crosses each state with each
 * location, another runs each operation from each starting state, and a last test follows the
 * lock's lifetime in a provider container, pumping events before it looks at whether the lock was
 * kept or dropped.
 */
#include "application/router/lock.h"
#include "application/router/lock_redirect.h"
#include "application/core/provider_container.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ostrel {
namespace {

// Stands in for an empty result, which means no redirect.
const QString kStay = QStringLiteral("stay");

TEST(LockRedirectTest, EveryStateAtEveryLocation) {
    const std::vector<QString> locations{"/", "/setup", "/unlock", "/vault", "/removed"};
    struct Row {
        const char* name;
        VaultLockState state;
        std::vector<QString> expected;  // in the order of `locations`
    };
    // Each state stays at the location it redirects to, or the redirect would repeat. Locked at
    // "/vault" (index 3) expects "/unlock", and at "/unlock" (index 2) it stays.
    const std::vector<Row> table{
        {"starting", VaultStarting{}, {kStay, "/", "/", "/", "/"}},
        {"needs setup", VaultNeedsSetup{}, {"/setup", kStay, "/setup", "/setup", "/setup"}},
        {"locked", VaultLocked{QStringLiteral("Locked"), false}, {"/unlock", "/unlock", kStay, "/unlock", "/unlock"}},
        {"unlocked", VaultUnlocked{}, {"/vault", "/vault", "/vault", kStay, kStay}},
        {"removed", VaultRemoved{}, {"/removed", "/removed", "/removed", "/removed", kStay}},
    };
    for (const Row& row : table) {
        for (size_t i = 0; i < locations.size(); ++i) {
            const auto result = lockRedirect(row.state, locations[i]);
            EXPECT_EQ(result.value_or(kStay), row.expected[i]) << row.name << " at " << locations[i].toStdString();
        }
    }
}

TEST(LockTest, OperationsSetTheirStateWhateverTheStateBefore) {
    struct Row {
        const char* name;
        std::function<void(Lock&)> operation;
        VaultLockState expected;
    };
    // The bool given to lock() comes back as the second field of VaultLocked.
    const std::vector<Row> table{
        {"resolved with a vault", [](Lock& l) { l.resolved(true); }, VaultLocked{std::nullopt, true}},
        {"resolved without a vault", [](Lock& l) { l.resolved(false); }, VaultNeedsSetup{}},
        {"unlocked", [](Lock& l) { l.unlocked(); }, VaultUnlocked{}},
        {"lock now", [](Lock& l) { l.lock(false, LockReasons::kLockNow); }, VaultLocked{QStringLiteral("Locked"), false}},
        {"lock on exit", [](Lock& l) { l.lock(true, LockReasons::kExit); }, VaultLocked{QStringLiteral("Locked on exit"), true}},
        {"removed", [](Lock& l) { l.removed(); }, VaultRemoved{}},
        {"removal acknowledged", [](Lock& l) { l.acknowledgeRemoval(); }, VaultNeedsSetup{}},
        {"set directly", [](Lock& l) { l.setState(VaultNeedsSetup{}); }, VaultNeedsSetup{}},
    };
    const std::vector<VaultLockState> before{VaultStarting{}, VaultNeedsSetup{}, VaultLocked{}, VaultUnlocked{},
                                             VaultRemoved{}};
    for (const Row& row : table) {
        for (const VaultLockState& start : before) {
            Lock lock;
            // Set before connecting, so that this change is not counted.
            lock.setState(start);
            int changes = 0;
            QObject::connect(&lock, &Lock::changed, [&] { ++changes; });
            row.operation(lock);
            EXPECT_EQ(lock.state(), row.expected) << row.name << " from state " << start.index();
            // One signal even when the state stays equal: unlocked() on a lock already at
            // VaultUnlocked still counts 1.
            EXPECT_EQ(changes, 1) << row.name;
        }
    }
    EXPECT_EQ(Lock().state(), VaultLockState(VaultStarting{}));
}

TEST(LockTest, OneLockWhileWatchedThenDisposed) {
    test::qtApp();
    ProviderContainer container;
    {
        // The subscription keeps the provider alive until the block ends.
        auto watching = container.listen(lockProvider, [] {});
        const auto lock = container.read(lockProvider);
        lock->unlocked();
        test::WidgetDriver::pump();
        // The same pointer after a pump shows that the lock was kept, not rebuilt.
        EXPECT_EQ(container.read(lockProvider), lock);
        EXPECT_EQ(container.read(lockProvider)->state(), VaultLockState(VaultUnlocked{}));
    }
    test::WidgetDriver::pump();
    EXPECT_FALSE(container.isAlive(lockProvider));
    // Reading again builds a new lock, so the unlocked state does not outlive the old one.
    EXPECT_EQ(container.read(lockProvider)->state(), VaultLockState(VaultStarting{}));
}

}  // namespace
}  // namespace ostrel
