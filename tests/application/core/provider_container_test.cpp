/*
 * Checks how a container builds, shares, rebuilds and drops the instances behind provider handles.
 * Each test declares handles whose builders go through a counting helper or count for themselves,
 * reads them through a container, and compares the build and disposal counts with what the
 * dependency graph calls for. Builders call `ref.watch` to record what they depend on, which is
 * the path an invalidation later travels, and `ref.onDispose` to count clean-ups. Handles and
 * gates are declared before the container in each test, so the container is destroyed first and
 * its clean-ups still find what they captured.
 */
#include "common/completer.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/wait_for.h"
#include "tests/support/qt/widget_driver.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

// Not an anonymous namespace: coroutine frames may not hold types without linkage.
namespace ostrel::container_test {

using test::WidgetDriver;

// A stand-in service: remembers which build of its handle made it.
struct Service {
    std::string name;
    // Counted from 1 by `make`; 0 means the instance was made without it.
    int build = 0;
};

class ProviderContainerTest : public ::testing::Test {
protected:
    // The tests pump the event loop and wait on tasks, so the application object has to be there
    // before the test body runs.
    void SetUp() override { test::qtApp(); }

    // The count goes up before it is copied into the instance, so the first "database" has build 1
    // and the next build 2. Counts are kept by name, not by handle or container, and start afresh
    // with each test's fixture.
    std::shared_ptr<Service> make(const char* name) {
        return std::make_shared<Service>(Service{name, ++builds[name]});
    }

    // Reading a missing name with `[]` inserts it with 0, which matters where the whole map is
    // compared.
    std::map<std::string, int> builds;
    // A fixture member, so it outlives the containers local to a test body: a clean-up that runs
    // as a container goes can still write to it.
    std::map<std::string, int> disposals;
};

// Brings a task's result back to plain test code. A failed build comes out of here as the
// exception its builder threw, which the failure test relies on.
template <class T>
std::shared_ptr<T> await(QCoro::Task<std::shared_ptr<T>> task) {
    return test::waitFor(std::move(task));
}

TEST_F(ProviderContainerTest, ConcurrentFirstReadersShareOneBuild) {
    // Holds the database build half done until the test completes it, so that both readers arrive
    // while it is still running.
    Completer<bool> opened;
    FutureProvider<Service> database("database", ProviderLifetime::Kept,
                                     [&](ProviderRef&) -> QCoro::Task<std::shared_ptr<Service>> {
                                         // Counted before the wait: a second build started by the
                                         // second reader would show up in the count even while the
                                         // gate is shut.
                                         auto service = make("database");
                                         co_await opened;
                                         co_return service;
                                     });
    FutureProvider<Service> repository("repository", ProviderLifetime::Kept,
                                       [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                           co_await ref.watch(database);
                                           co_return make("repository");
                                       });
    ProviderContainer container;

    std::shared_ptr<Service> first;
    std::shared_ptr<Service> second;
    // The lambda is named rather than called in place because a coroutine reaches its captures
    // through the closure object, which must live until the coroutine has finished.
    auto firstReader = [&]() -> QCoro::Task<> { first = co_await container.future(repository); };
    auto secondReader = [&]() -> QCoro::Task<> { second = co_await container.future(repository); };
    // A QCoro task starts running when called, so each reader has already asked for the repository
    // and is suspended by the time its call returns.
    auto a = firstReader();
    auto b = secondReader();
    EXPECT_TRUE(container.state(repository).isLoading());
    EXPECT_FALSE(first);

    // Resumes the chain from the database through the repository to both readers before it
    // returns: the results are checked next without a turn of the loop.
    opened.complete(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(builds["database"], 1);
    EXPECT_EQ(builds["repository"], 1);
    // A reader that comes after the build has finished gets the same instance, not a third party's
    // new one.
    EXPECT_EQ(await(container.future(repository)), first);
}

TEST_F(ProviderContainerTest, InvalidatingTheHardwareSecretRebuildsWhatIsMadeFromIt) {
    // The shape of the composition root: each handle watches what it is built from.
    FutureProvider<Service> database("database", ProviderLifetime::Kept,
                                     [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                         ref.onDispose([&] { ++disposals["database"]; });
                                         co_return make("database");
                                     });
    Provider<Service> crypto("crypto", ProviderLifetime::Kept, [&](ProviderRef&) { return make("crypto"); });
    Provider<Service> hardware("hardware", ProviderLifetime::Kept, [&](ProviderRef&) { return make("hardware"); });
    FutureProvider<Service> settingsStore("settingsStore", ProviderLifetime::Kept,
                                          [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                              co_await ref.watch(database);
                                              co_return make("settingsStore");
                                          });
    // Watches both secrets, so a change in either one alone is enough to rebuild it.
    Provider<Service> vaultCrypto("vaultCrypto", ProviderLifetime::Kept, [&](ProviderRef& ref) {
        ref.watch(crypto);
        ref.watch(hardware);
        return make("vaultCrypto");
    });
    FutureProvider<Service> repository("repository", ProviderLifetime::Kept,
                                       [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                           co_await ref.watch(database);
                                           ref.watch(vaultCrypto);
                                           co_return make("repository");
                                       });
    // Does not watch the hardware handle itself: the invalidation has to come through vaultCrypto
    // and then repository to reach it.
    FutureProvider<Service> membership("membership", ProviderLifetime::Kept,
                                       [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                           co_await ref.watch(database);
                                           ref.watch(crypto);
                                           co_await ref.watch(repository);
                                           co_return make("membership");
                                       });
    // Watches the hardware handle directly, the short path beside membership's long one.
    FutureProvider<Service> recorder("recorder", ProviderLifetime::Kept,
                                     [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                         co_await ref.watch(database);
                                         ref.watch(crypto);
                                         ref.watch(hardware);
                                         co_return make("recorder");
                                     });
    ProviderContainer container;
    // Everything is built once before the invalidation; a handle first read after it would show
    // one build whether or not the change had reached it. Holding the old repository also keeps
    // its address from being reused, so comparing the pointers below is meaningful.
    const auto oldRepository = await(container.future(repository));
    await(container.future(membership));
    await(container.future(recorder));
    await(container.future(settingsStore));

    container.invalidate(hardware);
    const auto newRepository = await(container.future(repository));
    await(container.future(membership));
    await(container.future(recorder));
    await(container.future(settingsStore));

    EXPECT_NE(newRepository, oldRepository);
    EXPECT_EQ(newRepository->build, 2);
    // Hardware, vaultCrypto, repository, membership and recorder lie on a path from the
    // invalidated handle and reach 2. Database, settingsStore and crypto do not, and stay at 1.
    // Comparing the whole map also catches a build under an unexpected name.
    const std::map<std::string, int> expected{{"database", 1},   {"settingsStore", 1}, {"crypto", 1},
                                              {"hardware", 2},   {"vaultCrypto", 2},   {"repository", 2},
                                              {"membership", 2}, {"recorder", 2}};
    EXPECT_EQ(builds, expected);
    EXPECT_EQ(disposals["database"], 0);
}

TEST_F(ProviderContainerTest, AFailedBuildStaysFailedUntilInvalidated) {
    // Captured by reference, so clearing it later changes what the next build does without
    // replacing the builder.
    bool broken = true;
    FutureProvider<Service> database("database", ProviderLifetime::Kept,
                                     [&](ProviderRef&) -> QCoro::Task<std::shared_ptr<Service>> {
                                         // Counted by hand ahead of the throw, as a failing build
                                         // would never get as far as `make`.
                                         ++builds["database"];
                                         if (broken) throw std::runtime_error("schema is newer");
                                         co_return std::make_shared<Service>(Service{"database"});
                                     });
    FutureProvider<Service> store("store", ProviderLifetime::Kept,
                                  [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                      co_await ref.watch(database);
                                      co_return make("store");
                                  });
    ProviderContainer container;
    // The second attempt must meet the stored error: the database count is still 1 after both.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(
            {
                try {
                    await(container.future(store));
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ(error.what(), "schema is newer");
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_TRUE(container.state(database).hasError());
    }
    EXPECT_EQ(builds["database"], 1);

    broken = false;
    // Only the database is invalidated, yet the store recovers too, since it watched the database
    // before failing.
    container.invalidate(database);
    EXPECT_EQ(await(container.future(store))->name, "store");
    // One failed build and one that succeeded.
    EXPECT_EQ(builds["database"], 2);
}

TEST_F(ProviderContainerTest, AFailedImmediateBuildRethrowsTheSameError) {
    int calls = 0;
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    Provider<Service> hardware("hardware", ProviderLifetime::Kept, [&](ProviderRef&) -> std::shared_ptr<Service> {
        ++calls;
        throw std::runtime_error("hardware secret missing");
    });
    ProviderContainer container;
    EXPECT_THROW(container.read(hardware), std::runtime_error);
    EXPECT_THROW(container.read(hardware), std::runtime_error);
    // The second read throws the kept error without running the builder again.
    EXPECT_EQ(calls, 1);
}

TEST_F(ProviderContainerTest, AutoDisposedHandlesGoWhenNothingHoldsThem) {
    Provider<Service> repository("repository", ProviderLifetime::Kept, [&](ProviderRef& ref) {
        ref.onDispose([&] { ++disposals["repository"]; });
        return make("repository");
    });
    FutureProvider<Service> vaultExists("vaultExists", ProviderLifetime::AutoDispose,
                                        [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                            ref.watch(repository);
                                            ref.onDispose([&] { ++disposals["vaultExists"]; });
                                            co_return make("vaultExists");
                                        });
    ProviderContainer container;

    // Awaited once: kept while awaited, gone on the next turn of the loop.
    EXPECT_EQ(await(container.future(vaultExists))->build, 1);
    // Disposal waits for the loop, so it must turn once before the handle can be seen gone.
    WidgetDriver::pump();
    EXPECT_FALSE(container.isAlive(vaultExists));
    EXPECT_EQ(disposals["vaultExists"], 1);

    // Listened to: kept until the last listener goes.
    int changes = 0;
    // Listening builds the handle by itself: the awaited instance was build 1, this is build 2,
    // and the second listener shares it.
    auto first = container.listen(vaultExists, [&] { ++changes; });
    auto second = container.listen(vaultExists, [&] { ++changes; });
    EXPECT_EQ(builds["vaultExists"], 2);
    first.close();
    WidgetDriver::pump();
    EXPECT_TRUE(container.isAlive(vaultExists));
    second.close();
    WidgetDriver::pump();
    EXPECT_FALSE(container.isAlive(vaultExists));
    EXPECT_EQ(disposals["vaultExists"], 2);

    // What it watched is of the kept kind and stays.
    EXPECT_TRUE(container.isAlive(repository));
    // The repository was watched by two successive vaultExists instances, and both used its single
    // build.
    EXPECT_EQ(disposals["repository"], 0);
    EXPECT_EQ(builds["repository"], 1);
}

TEST_F(ProviderContainerTest, AListenedHandleIsRebuiltAtOnceAndItsListenersTold) {
    Provider<Service> hardware("hardware", ProviderLifetime::Kept, [&](ProviderRef&) { return make("hardware"); });
    Provider<Service> vaultCrypto("vaultCrypto", ProviderLifetime::AutoDispose, [&](ProviderRef& ref) {
        ref.watch(hardware);
        ref.onDispose([&] { ++disposals["vaultCrypto"]; });
        return make("vaultCrypto");
    });
    ProviderContainer container;
    std::vector<int> seen;
    // Reads the handle from inside the notification, which shows that the new instance is already
    // in place when listeners are told.
    auto subscription = container.listen(vaultCrypto, [&] { seen.push_back(container.read(vaultCrypto)->build); });

    container.invalidate(hardware);
    // No read or turn of the loop comes between. The single entry 2 also shows that the first
    // build, made by listening, was not announced.
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_EQ(disposals["vaultCrypto"], 1);
    EXPECT_EQ(builds["hardware"], 2);
}

TEST_F(ProviderContainerTest, AReaderWaitingOnADiscardedBuildGetsTheNewInstance) {
    // One gate for each expected build: build 1 waits at index 0 and build 2 at index 1. A third
    // build would index past the end.
    std::vector<Completer<bool>> gates(2);
    FutureProvider<Service> database("database", ProviderLifetime::Kept,
                                     [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                         auto service = make("database");
                                         const int build = service->build;
                                         // Registered before the wait, so a build discarded while
                                         // suspended still has its clean-up run.
                                         ref.onDispose([&] { ++disposals["database"]; });
                                         co_await gates[build - 1];
                                         co_return service;
                                     });
    ProviderContainer container;
    std::shared_ptr<Service> result;
    auto reader = [&]() -> QCoro::Task<> { result = co_await container.future(database); };
    auto task = reader();

    container.invalidate(database);  // the first build is still waiting at its gate
    // The waiting reader is enough to have the second build start at once, with no new read.
    EXPECT_EQ(builds["database"], 2);
    EXPECT_EQ(disposals["database"], 1);
    // The second gate opens first, so the only build able to finish is the new one. The reader
    // asked during build 1 and is resumed with build 2.
    gates[1].complete(true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->build, 2);
    gates[0].complete(true);  // the discarded build ends without changing anything
    EXPECT_EQ(await(container.future(database))->build, 2);
}

TEST_F(ProviderContainerTest, OverridesReplaceABuilderInOneContainer) {
    Provider<Service> hardware("hardware", ProviderLifetime::Kept, [&](ProviderRef&) { return make("platform"); });
    ProviderContainer container;
    // Set before the first read, so the handle's own builder does not run in this container.
    container.overrideWith(hardware, [&](ProviderRef&) { return make("fake"); });
    EXPECT_EQ(container.read(hardware)->name, "fake");
    // Shares the handle but not the override, which belongs to the container it was set on.
    ProviderContainer plain;
    EXPECT_EQ(plain.read(hardware)->name, "platform");
}

TEST_F(ProviderContainerTest, DisposingTheContainerRunsTheCleanUps) {
    FutureProvider<Service> database("database", ProviderLifetime::Kept,
                                     [&](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<Service>> {
                                         ref.onDispose([&] { ++disposals["database"]; });
                                         co_return make("database");
                                     });
    {
        ProviderContainer container;
        // The instance must exist before the scope ends, or there would be no clean-up to run.
        await(container.future(database));
    }
    EXPECT_EQ(disposals["database"], 1);
}

}  // namespace ostrel::container_test
