/*
 * Runs a real DeviceNameController over a store in memory and services that count their calls. The
 * controller loads the name from the store; a rename then goes to the store, into the published
 * state and on to the callback, the directory and the sync. The one test is a chain of renames, so
 * the name and the counts carry over from each step to the next.
 */
#include "application/features/settings/controller/device_name_controller.h"

#include "application/data/sync/device_identity_store.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Not an anonymous namespace: coroutine frames may not hold types without linkage.
namespace ostrel::device_name_test {

using test::runTask;

class MemoryStore final : public DeviceIdentityStore {
public:
    // Makes the identity on the first call and hands out the same object afterwards. Only the
    // pointer is copied, so a later rename() shows through pointers given out before.
    QCoro::Task<std::shared_ptr<link::DeviceIdentity>> obtain() override {
        if (!identity) {
            identity = std::make_shared<link::DeviceIdentity>();
            identity->displayName = "Brave Otter";
        }
        std::shared_ptr<link::DeviceIdentity> copy = identity;
        co_return copy;
    }
    QCoro::Task<> rename(std::string name) override {
        // Thrown before anything is written, so a failed rename leaves both the stored name and
        // the identity as they were. The task keeps the exception and passes it to whoever awaits
        // it.
        if (renameFails) throw std::runtime_error("disk full");
        stored = name;
        if (identity) identity->displayName = name;
        co_return;
    }
    QCoro::Task<> destroy() override { co_return; }

    std::shared_ptr<link::DeviceIdentity> identity;
    // The text exactly as rename() received it, which shows whether the controller trimmed it
    // first.
    std::string stored;
    bool renameFails = false;
};

struct Calls {
    int renamed = 0;
    int reconciled = 0;
    int synced = 0;
    bool reconcileFails = false;
};

// The services hold `calls` by reference, so it must outlive the controller. The store is shared
// and lives as long as either side needs it.
std::unique_ptr<DeviceNameController> makeController(std::shared_ptr<MemoryStore> store, Calls& calls) {
    DeviceNameController::Services services;
    services.store = [store]() -> QCoro::Task<std::shared_ptr<DeviceIdentityStore>> {
        std::shared_ptr<DeviceIdentityStore> copy = store;
        co_return copy;
    };
    services.identityRenamed = [&calls] { ++calls.renamed; };
    services.reconcileDirectory = [&calls]() -> QCoro::Task<> {
        // Counted before the throw, so a failed attempt is counted too: the third rename brings
        // this to 2 while synced stays at 1.
        ++calls.reconciled;
        if (calls.reconcileFails) throw std::runtime_error("no membership");
        co_return;
    };
    services.syncNow = [&calls]() -> QCoro::Task<> {
        ++calls.synced;
        co_return;
    };
    return std::make_unique<DeviceNameController>(std::move(services));
}

TEST(DeviceNameController, RenamesTrimmedAndTellsTheOtherDevices) {
    test::qtApp();
    auto store = std::make_shared<MemoryStore>();
    Calls calls;
    auto controller = makeController(store, calls);
    // The controller loads the name asynchronously, and its state has no value to compare until
    // that is done.
    ASSERT_TRUE(test::WidgetDriver::waitUntil([&] { return controller->state().hasValue(); }));
    EXPECT_EQ(*controller->state().value, "Brave Otter");

    // Spaces only: nothing changes and nobody is told.
    runTask(controller->rename("   "));
    EXPECT_EQ(*controller->state().value, "Brave Otter");
    // The counters only go up, so a sum of zero means that each of them is zero.
    EXPECT_EQ(calls.reconciled + calls.synced + calls.renamed, 0);

    runTask(controller->rename("  Study laptop "));
    EXPECT_EQ(store->stored, "Study laptop");
    EXPECT_EQ(*controller->state().value, "Study laptop");
    EXPECT_EQ(calls.renamed, 1);
    EXPECT_EQ(calls.reconciled, 1);
    EXPECT_EQ(calls.synced, 1);

    // A failing directory update is swallowed and skips the sync; the name still stands.
    calls.reconcileFails = true;
    runTask(controller->rename("Den"));
    EXPECT_EQ(*controller->state().value, "Den");
    EXPECT_EQ(calls.reconciled, 2);
    EXPECT_EQ(calls.synced, 1);

    // A store that fails propagates before anything is published.
    store->renameFails = true;
    EXPECT_THROW(runTask(controller->rename("Attic")), std::runtime_error);
    EXPECT_EQ(*controller->state().value, "Den");
}

}  // namespace ostrel::device_name_test
