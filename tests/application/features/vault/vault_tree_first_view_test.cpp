#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "application/core/memory/allocator_policy.h"
#include "application/features/vault/controller/row_values.h"
#include "application/theme/motion_hold.h"
#include "crypto/common/scope_exit.h"
#include "tests/application/features/vault/vault_tree_fixture.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

// Each node row opened this slowly (on the worker pool): long enough that the opening
// behind the first rows is still under way when the test looks at them.
constexpr int kSlowOpenMs = 20;

// The master's tree right after an unlock: the repository has opened nothing for the
// session yet, so the first rows come from the folders and top-level nodes alone and the
// secrets inside folders are opened behind them.
class VaultTreeFirstView : public VaultTreeTest {
protected:
    // Two folders of three secrets each and one secret in the home root.
    void makeVault() {
        openMaster();
        const OpenNode home = rootOf(*services->current);
        topLevel = add("Mail", NodeType::secret, home).id;
        for (const char* name : {"Bank", "Work"}) {
            const OpenNode folder = add(name, NodeType::folder, home);
            folders.push_back(folder.id);
            for (int i = 0; i < 3; ++i) {
                const std::string itemName = std::string(name) + " " + std::to_string(i);
                inner.push_back(repo->treeWriter().createChild(itemName, folder, *services->current, NodeType::secret,
                                                  {.fields = {field("a", "password", "value of " + itemName)}})
                                    .id);
            }
        }
        unlockAgain();
    }

    // What an unlock leaves: nothing opened for the session.
    void unlockAgain() { repo->reads().closeSession(*services->current); }

    // The AEAD opens of every node of the vault opened once, as one whole view opens them:
    // its grants from this device's cache, as every later opening finds them.
    int wholeViewCost() {
        {
            VaultRepository earlier(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
            earlier.reads().buildProfileView(*services->current);
            earlier.reads().waitForGrantCache();
        }
        VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
        const int before = backend.aeadOpenCalls;
        fresh.reads().buildProfileView(*services->current);
        return backend.aeadOpenCalls - before;
    }

    bool everyNodeCached(const VaultTree& tree) const {
        const auto cached = [&](const std::string& id) { return tree.opened(id) != nullptr; };
        return cached(topLevel) && std::all_of(folders.begin(), folders.end(), cached) &&
               std::all_of(inner.begin(), inner.end(), cached);
    }

    std::string topLevel;
    std::vector<std::string> folders;
    std::vector<std::string> inner;
};

TEST_F(VaultTreeFirstView, TheFirstRowsComeBeforeTheSecretsInsideAndTheFillInCachesTheRestWithOnePublication) {
    makeVault();
    backend.aeadOpenDelayMs = kSlowOpenMs;
    VaultTree tree(services);
    QSignalSpy published(&tree, &VaultTree::changed);
    load(tree);
    const std::vector<std::string> firstRows = rowNames(tree.state());
    EXPECT_EQ(firstRows, (std::vector<std::string>{"Mail", "Bank", "Work"}));
    for (const std::string& id : folders) EXPECT_NE(tree.opened(id), nullptr);
    for (const std::string& id : inner) EXPECT_EQ(tree.opened(id), nullptr);
    const int atFirstRows = published.count();
    const auto firstRowList = tree.state().rowList();

    // Whoever waits for the whole tree goes on a turn after the rows that carry it are
    // published, not inside that turn, and each waiter on a turn of its own (at 100,000
    // items the publish and the first steps of the search's corpus, the row values and
    // openAll held the loop for over 20 ms in one turn).
    bool turnedSincePublish = false;
    QObject::connect(&tree, &VaultTree::changed, [&] {
        if (published.count() == atFirstRows + 1) QTimer::singleShot(0, [&] { turnedSincePublish = true; });
    });
    std::optional<bool> turnedWhenFilled;
    bool firstWaitersTurnOver = false;
    std::optional<bool> turnedBeforeSecond;
    auto awaitFilled = [&]() -> QCoro::Task<void> {
        co_await tree.filledIn();
        turnedWhenFilled = turnedSincePublish;
        QTimer::singleShot(0, [&] { firstWaitersTurnOver = true; });
    };
    auto awaitFilledToo = [&]() -> QCoro::Task<void> {
        co_await tree.filledIn();
        turnedBeforeSecond = firstWaitersTurnOver;
    };
    // Tasks start at once: the first waits first.
    QCoro::Task<void> first = awaitFilled();
    QCoro::Task<void> second = awaitFilledToo();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(turnedWhenFilled, std::optional<bool>(true));
    EXPECT_EQ(turnedBeforeSecond, std::optional<bool>(true));
    backend.aeadOpenDelayMs = 0;
    EXPECT_TRUE(everyNodeCached(tree));
    EXPECT_EQ(rowNames(tree.state()), firstRows);
    EXPECT_EQ(published.count(), atFirstRows + 1);
    // The rows came out as the first ones: their list stays, and the list's model and the
    // row values do not make them again.
    EXPECT_EQ(tree.state().rowList().get(), firstRowList.get());

    // The same tree as one whole load of a warm model shows.
    runTask(tree.toggle(*rowOf(tree.state(), folders[0])));
    VaultTree whole(services);
    load(whole);
    runTask(whole.toggle(*rowOf(whole.state(), folders[0])));
    EXPECT_EQ(rowNames(tree.state()), rowNames(whole.state()));
    EXPECT_EQ(rowNames(tree.state()),
              (std::vector<std::string>{"Mail", "Bank", "  Bank 0", "  Bank 1", "  Bank 2", "Work"}));
}

// The vault's read for the first rows starts as the tree is built, while whoever built it
// (the vault page, on the unlock's turn) is still busy, and the load takes that read in
// instead of reading the vault a second time.
TEST_F(VaultTreeFirstView, TheReadStartsAsTheTreeIsBuiltAndTheLoadTakesItIn) {
    makeVault();
    const std::size_t before = repo->reads().models().modelsReadOffLoop();
    VaultTree tree(services);
    std::size_t readsAtFirstRows = 0;
    QObject::connect(&tree, &VaultTree::changed, [&] {
        if (!tree.state().loading() && readsAtFirstRows == 0) readsAtFirstRows = repo->reads().models().modelsReadOffLoop();
    });
    tree.build();
    EXPECT_EQ(repo->reads().models().modelsReadOffLoop(), before + 1);
    runTask(tree.loaded());
    EXPECT_EQ(rowNames(tree.state()), (std::vector<std::string>{"Mail", "Bank", "Work"}));
    // That read alone: the fill-in's begins on the loop's next turn, not on the one that
    // published the rows.
    EXPECT_EQ(readsAtFirstRows, before + 1);
    runTask(tree.filledIn());
    EXPECT_EQ(repo->reads().models().modelsReadOffLoop(), before + 2);
}

// What the tree held goes back to the system once it is gone and the loop is quiet: after
// the fill-in (the whole vault opened on the workers' heaps) and after the tree itself is
// let go of, which a lock does only once the screens holding it are gone, well after the
// session's own return.
TEST_F(VaultTreeFirstView, FreedMemoryIsReturnedAfterTheFillInAndAfterTheTreeIsGone) {
    makeVault();
    // Until the returns asked for so far (the unlock's close of the session) have run.
    const auto quiet = [] { runLoopUntil([] { return false; }, std::chrono::milliseconds(1500)); };
    quiet();
    const std::uint64_t atStart = freedMemoryReturns().load();
    auto tree = std::make_unique<VaultTree>(services);
    load(*tree);
    runTask(tree->filledIn());
    EXPECT_TRUE(runLoopUntil([&] { return freedMemoryReturns().load() > atStart; }, std::chrono::seconds(10)));
    quiet();
    const std::uint64_t loaded = freedMemoryReturns().load();
    tree.reset();
    EXPECT_TRUE(runLoopUntil([&] { return freedMemoryReturns().load() > loaded; }, std::chrono::seconds(10)));
}

// Under the route's fade each frame of the window's ambient motion repainted the whole
// page while the loop was taking the first rows in.
TEST_F(VaultTreeFirstView, TheWindowsMotionIsHeldFromTheLoadUntilTheFirstRowsAreOut) {
    // The hold's own release on time stays out of the way: on a slow machine it let go
    // before the first rows were out, and the test saw that instead of the load's release.
    MotionHold& motion = MotionHold::instance();
    const std::chrono::milliseconds usual = motion.longest();
    motion.setLongest(std::chrono::hours(1));
    const crypto::ScopeExit restore([&] { motion.setLongest(usual); });
    makeVault();
    backend.aeadOpenDelayMs = kSlowOpenMs;
    VaultTree tree(services);
    // Whether the tree was loading, and whether it had rows, each time the motion was held
    // or let go.
    std::vector<std::pair<bool, bool>> seen;
    QObject::connect(&MotionHold::instance(), &MotionHold::changed, &tree, [&] {
        seen.emplace_back(tree.state().loading(), !tree.state().rows().empty());
    });
    load(tree);
    EXPECT_FALSE(MotionHold::instance().isHeld());
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));

    // A reload keeps its rows on screen: nothing is held.
    runTask(tree.filledIn());
    backend.aeadOpenDelayMs = 0;
    seen.clear();
    runTask(tree.reload());
    EXPECT_TRUE(seen.empty());
}

TEST_F(VaultTreeFirstView, OpenAllSearchAndExpandingDuringTheFillInSeeEveryNodeOpenedOnce) {
    makeVault();
    const int wholeCost = wholeViewCost();

    struct Case {
        const char* name;
        int step;
    };
    for (const Case& c : {Case{"openAll", 0}, Case{"search", 1}, Case{"expand", 2}}) {
        unlockAgain();
        const int before = backend.aeadOpenCalls;
        // Slow opens: the fill-in is still under way on the pool when the step starts.
        backend.aeadOpenDelayMs = kSlowOpenMs;
        VaultTree tree(services);
        load(tree);
        ASSERT_EQ(tree.opened(inner[0]), nullptr) << c.name;
        if (c.step == 0) {
            runTask(tree.openAll());
            EXPECT_TRUE(everyNodeCached(tree)) << c.name;
        } else if (c.step == 1) {
            const auto corpus = runTask(tree.selection().searchNodes());
            int withFields = 0;
            for (const SearchNode& node : *corpus) withFields += node.fieldLabels.empty() ? 0 : 1;
            EXPECT_EQ(withFields, static_cast<int>(inner.size())) << c.name;
        } else {
            runTask(tree.toggle(*rowOf(tree.state(), folders[1])));
            for (int i = 3; i < 6; ++i) EXPECT_NE(tree.opened(inner[i]), nullptr) << c.name;
        }
        backend.aeadOpenDelayMs = 0;
        runTask(tree.filledIn());
        EXPECT_EQ(backend.aeadOpenCalls - before, wholeCost) << c.name;
        pumpEvents();
    }
}

// The texts beside the rows come from the repository's read model; asked in place right
// after an unlock, it would open on the loop, in one go, every secret the fill-in is opening
// on the pool.
TEST_F(VaultTreeFirstView, RowValuesWaitForTheFillInAndNothingIsOpenedTwice) {
    makeVault();
    const int wholeCost = wholeViewCost();
    unlockAgain();
    const int before = backend.aeadOpenCalls;
    backend.aeadOpenDelayMs = kSlowOpenMs;
    VaultTree tree(services);
    const std::unique_ptr<RowValues> paths = makeLinkedPaths(tree, services);
    load(tree);
    pumpEvents();
    ASSERT_EQ(tree.opened(inner[0]), nullptr);
    EXPECT_EQ(paths->asked(), 0);

    runTask(tree.filledIn());
    backend.aeadOpenDelayMs = 0;
    ASSERT_TRUE(runLoopUntil([&] { return paths->asked() > 0; }));
    EXPECT_EQ(backend.aeadOpenCalls - before, wholeCost);
    // The same answer as for a tree loaded whole.
    const std::unique_ptr<RowValues> warm = makeLinkedPaths(tree, services);
    ASSERT_TRUE(runLoopUntil([&] { return warm->asked() > 0; }));
    EXPECT_EQ(paths->value(), warm->value());
    EXPECT_FALSE(paths->value().empty());
}

TEST_F(VaultTreeFirstView, DeletingASecretNotOpenedYetArchivesItOnceTheFillInHasIt) {
    makeVault();
    backend.aeadOpenDelayMs = kSlowOpenMs;
    VaultTree tree(services);
    load(tree);
    ASSERT_EQ(tree.opened(inner[0]), nullptr);
    const TreeRow row{crypto::ChildRef{inner[0], "Bank 0", NodeType::secret}, 1, folders[0], false};
    runTask(tree.edits().deleteRow(row));
    backend.aeadOpenDelayMs = 0;
    const std::optional<OpenNode> stored = storedAs(*services->current, inner[0]);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->payload->archivedAt.has_value());
    EXPECT_EQ(tree.opened(inner[0]), nullptr);
}

TEST_F(VaultTreeFirstView, ALockOrANewBuildDuringTheFillInPublishesNothingOfIt) {
    makeVault();
    enum class Action { lock, sessionDestroyed, rebuild };
    struct Case {
        const char* name;
        Action action;
    };
    for (const Case& c : {Case{"lock", Action::lock}, Case{"session destroyed", Action::sessionDestroyed},
                          Case{"new build", Action::rebuild}}) {
        if (!services->current) openMaster();
        unlockAgain();
        backend.aeadOpenDelayMs = kSlowOpenMs;
        VaultTree tree(services);
        load(tree);
        ASSERT_EQ(tree.opened(inner[0]), nullptr) << c.name;
        const std::vector<std::string> firstRows = rowNames(tree.state());
        QSignalSpy published(&tree, &VaultTree::changed);

        const std::shared_ptr<crypto::VaultSession> session = services->current;
        switch (c.action) {
        case Action::lock:
            // As the session holder locks: the jobs over the session stop and are
            // joined, then its keys go.
            services->current.reset();
            repo->reads().closeSession(*session);
            EXPECT_EQ(backend.aeadOpenRunning.load(), 0) << c.name;
            session->destroy();
            break;
        case Action::sessionDestroyed:
            // The session's keys are gone while the repository still finishes its job.
            session->destroy();
            break;
        case Action::rebuild:
            tree.build();
            break;
        }
        // Long enough for the fill-in's job to end and its results to come back.
        runLoopUntil([&] { return backend.aeadOpenRunning == 0; });
        pumpEvents(std::chrono::milliseconds(50));
        runTask(tree.loaded());
        runTask(tree.filledIn());
        backend.aeadOpenDelayMs = 0;

        if (c.action == Action::rebuild) {
            // The loading state and the new load's rows, nothing from the old fill-in.
            EXPECT_EQ(published.count(), 2) << c.name;
            EXPECT_EQ(rowNames(tree.state()), firstRows) << c.name;
            EXPECT_TRUE(everyNodeCached(tree)) << c.name;
        } else {
            EXPECT_EQ(published.count(), 0) << c.name;
            for (const std::string& id : inner) EXPECT_EQ(tree.opened(id), nullptr) << c.name;
            repo->reads().closeSession(*session);
            services->current.reset();
        }
    }
}

// A row no key of the master opens is never deleted by the repair after the first load:
// it asks for a sync, and the peer's readable version that sync brings takes its place.
TEST_F(VaultTreeFirstView, TheRepairsRunAfterTheFillInAndAPeersReadableCopyReplacesWhatNoKeyOpens) {
    makeVault();
    // A secret whose row here is sealed under a key no grant hands out; a peer still holds
    // the readable version.
    OpenNode broken = add("Broken", NodeType::secret, rootOf(*services->current));
    const crypto::NodeRecord readable = *dao.readNode(broken.id);
    crypto::SecureBytes stray = vaultCrypto.newNodeKey();
    const crypto::NodeRecord unreadable = vaultCrypto.sealNode(broken.id, stray, broken.payload);
    dao.writeNode(unreadable);
    stray.destroy();
    broken.key.destroy();
    unlockAgain();

    backend.aeadOpenDelayMs = kSlowOpenMs;
    VaultTree tree(services);
    std::optional<bool> cachedAtRepair;
    std::optional<Bytes> atSync;
    int merged = 0;
    services->onSync = [&] {
        cachedAtRepair = everyNodeCached(tree);
        if (std::optional<crypto::NodeRecord> row = dao.readNode(broken.id)) atSync = row->sealed;
        merged = runTask(repo->merge().mergeNodesAsync(*services->current, {readable}, {})).written;
    };
    load(tree);
    runTask(tree.filledIn());
    backend.aeadOpenDelayMs = 0;
    runLoopUntil([&] { return services->syncs != 0; });

    ASSERT_EQ(services->syncs, 1);
    EXPECT_EQ(cachedAtRepair, true);
    // The repair left the row as it was; the sync's readable copy replaced it.
    EXPECT_EQ(atSync, unreadable.sealed);
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(dao.readNode(broken.id)->sealed, readable.sealed);
    for (const std::string& id : inner) EXPECT_TRUE(dao.readNode(id).has_value());
    services->onSync = nullptr;
}

}  // namespace
}  // namespace ostrel::test
