#include <algorithm>
#include <functional>
#include <limits>
#include <thread>

#include <sqlite3.h>

#include "domain/keys/key_types.h"
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

class RepositoryClockTest : public RepositoryTest {
protected:
    std::optional<std::string> storedClock() { return dao.readSetting(VaultRepository::kClockSetting); }
};

TEST_F(RepositoryClockTest, StampsRiseWithTheWallAndPastIt) {
    int hookCalls = 0;
    repo->setOnChange([&] { ++hookCalls; });

    // First stamp on a fresh clock: the wall time shifted left by 16, persisted at once.
    const std::int64_t first = repo->nextStamp();
    EXPECT_EQ(first, wall() << 16);
    EXPECT_EQ(storedClock(), std::to_string(first));
    // Same millisecond: consecutive.
    EXPECT_EQ(repo->nextStamp(), first + 1);
    // Wall clock going back: still one more.
    wall.advance(-5000);
    EXPECT_EQ(repo->nextStamp(), first + 2);
    wall.advance(5000);
    // Ahead of the wall, within the allowance: the clock follows, then counts on from it.
    const std::int64_t ahead = (wall() + 60'000) << 16;
    repo->observeClock(ahead);
    EXPECT_EQ(repo->currentClock(), ahead);
    EXPECT_EQ(storedClock(), std::to_string(ahead));
    EXPECT_EQ(repo->nextStamp(), ahead + 1);
    EXPECT_EQ(repo->nextStamp(), ahead + 2);
    // Behind or equal: nothing changes and nothing is written.
    dao.writeSetting(VaultRepository::kClockSetting, "marker");
    repo->observeClock(first);
    repo->observeClock(ahead + 2);
    EXPECT_EQ(repo->currentClock(), ahead + 2);
    EXPECT_EQ(storedClock(), "marker");
    // The wall catches up: stamps follow the wall again.
    wall.advance(120'000);
    EXPECT_EQ(repo->nextStamp(), wall() << 16);
    // Stamps handed out owe one change, told once the caller says its data is stored;
    // reading the clock and observing owe nothing.
    EXPECT_EQ(hookCalls, 0);
    repo->changeStored();
    repo->changeStored();
    EXPECT_EQ(hookCalls, 1);
}

TEST_F(RepositoryClockTest, PeerStampsBeyondTheAllowanceOnlyReachTheBound) {
    // The last stamp of the last millisecond allowed.
    const auto boundAt = [](std::int64_t ms) { return ((ms + Hlc::kMaxLeadMs + 1) << 16) - 1; };
    const std::int64_t bound = boundAt(wall());
    repo->observeClock((wall() + 2 * kDayMs) << 16);
    EXPECT_EQ(repo->currentClock(), bound);
    repo->observeClock(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(repo->currentClock(), bound);
    // Local edits still get stamps, and they stay ahead of everything observed.
    EXPECT_EQ(repo->nextStamp(), bound + 1);
    // As the wall moves on, the bound moves with it.
    wall.advance(kDayMs);
    repo->observeClock(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(repo->currentClock(), boundAt(wall()));
}

TEST_F(RepositoryClockTest, StoredClockIsReadOnceAndContinued) {
    struct Case {
        std::optional<std::string> stored;
        std::int64_t expected;
    };
    const std::int64_t high = (wall() + 10'000) << 16;
    for (const Case& c : {Case{std::nullopt, wall() << 16}, Case{"abc", wall() << 16}, Case{"", wall() << 16},
                          Case{"12x", wall() << 16}, Case{std::to_string(high), high + 1}}) {
        SCOPED_TRACE(c.stored.value_or("<absent>"));
        if (c.stored) dao.writeSetting(VaultRepository::kClockSetting, *c.stored);
        VaultRepository fresh(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
        EXPECT_EQ(fresh.nextStamp(), c.expected);
    }
}

TEST_F(RepositoryClockTest, NewRepositoryOverTheSameFileContinuesAboveTheStoredClock) {
    repo->nextStamp();
    const std::int64_t last = repo->nextStamp();
    // The next instance runs on a wall clock that went back a minute.
    std::int64_t laterWall = wall() - 60'000;
    VaultRepository next(vaultCrypto, VaultDao(*db), *db, [&] { return laterWall; });
    EXPECT_EQ(next.currentClock(), last);
    EXPECT_EQ(next.nextStamp(), last + 1);
}

// What the hook starts (a sync pass reads the sync root at once) must find the change
// stored: a hook run when the stamp was taken sent the old rows to the other devices.
TEST_F(RepositoryClockTest, TheChangeHookRunsOnceTheChangeIsStored) {
    crypto::VaultSession boss = master();
    OpenNode root = rootOf(boss);
    OpenNode item = make(boss, "Bank", crypto::NodeType::secret, &root);
    const auto storedRows = [&] {
        std::vector<std::pair<std::string, Bytes>> rows;
        for (const crypto::NodeRecord& n : dao.readAllNodes()) rows.emplace_back(n.id, n.sealed);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    std::vector<std::vector<std::pair<std::string, Bytes>>> seen;
    repo->setOnChange([&] { seen.push_back(storedRows()); });
    struct Edit {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Edit> edits = {
        {"a renamed item", [&] { repo->treeWriter().renameChild(item, "Bank 2", root); }},
        {"an edited item",
         [&] {
             item = repo->treeWriter().updateNode(
                 {domain::SecretField("p", domain::KeyTypes::byId("password"), "changed")}, item);
         }},
        {"a new item",
         [&] { repo->treeWriter().createChild("New", root, boss, crypto::NodeType::secret).key.destroy(); }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        seen.clear();
        edit.run();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), storedRows());
    }
    root.key.destroy();
    item.key.destroy();
    boss.destroy();
}

TEST_F(RepositoryClockTest, ChangeHookTokensAndRevokedFlag) {
    int first = 0;
    int second = 0;
    const auto firstToken = repo->setOnChange([&] { ++first; });
    const auto secondToken = repo->setOnChange([&] { ++second; });
    repo->clearOnChange(firstToken);  // no longer installed: leaves the second in place
    repo->nextStamp();
    repo->changeStored();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    repo->clearOnChange(secondToken);
    EXPECT_FALSE(repo->hasOnChange());
    EXPECT_NO_THROW(repo->nextStamp());

    EXPECT_FALSE(repo->isDeviceRevoked());
    repo->markDeviceRevoked(Bytes{});
    EXPECT_EQ(dao.readSetting(VaultRepository::kRevokedSetting), "");
    EXPECT_FALSE(repo->isDeviceRevoked());
    repo->markDeviceRevoked(Bytes{1, 2, 3});
    EXPECT_EQ(dao.readSetting(VaultRepository::kRevokedSetting), "AQID");
    EXPECT_TRUE(repo->isDeviceRevoked());
}

// The commits made on the test's thread: the checkpointing thread starts an empty log with a
// commit of its own on the same connection whenever a checkpoint has copied everything.
struct CommitCounter {
    std::thread::id thread = std::this_thread::get_id();
    int commits = 0;
};

int countCommit(void* counter) {
    auto* c = static_cast<CommitCounter*>(counter);
    if (std::this_thread::get_id() == c->thread) ++c->commits;
    return 0;
}

TEST_F(RepositoryClockTest, AStampedEditCommitsOnceWithTheClock) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode item = make(session, "item", crypto::NodeType::secret, &root);
    EXPECT_EQ(storedClock(), std::to_string(item.payload->updatedAt));

    CommitCounter counter;
    int& commits = counter.commits;
    sqlite3_commit_hook(db->connection().getHandle(), countCommit, &counter);
    const OpenNode updated = repo->treeWriter().updateNode({field("f", "password", "new")}, item);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(storedClock(), std::to_string(updated.payload->updatedAt));

    // A write that fails after taking its stamp stores neither; the next write stores the
    // clock as it is by then.
    crypto::NodePayload elsewhere = stored(root);
    dao.writeNode(vaultCrypto.sealNode(root.id, vaultCrypto.newNodeKey(), elsewhere));
    EXPECT_ANY_THROW(make(session, "lost", crypto::NodeType::secret, &root));
    EXPECT_EQ(storedClock(), std::to_string(updated.payload->updatedAt));
    commits = 0;
    const OpenNode later = repo->treeWriter().updateNode({}, updated);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(later.payload->updatedAt, updated.payload->updatedAt + 2);
    EXPECT_EQ(storedClock(), std::to_string(later.payload->updatedAt));
    sqlite3_commit_hook(db->connection().getHandle(), nullptr, nullptr);
}

TEST_F(RepositoryClockTest, WipeKeepsTheClockRising) {
    const std::int64_t before = repo->nextStamp();
    ASSERT_TRUE(repo->vaultExists());
    repo->wipe();
    EXPECT_FALSE(repo->vaultExists());
    EXPECT_FALSE(repo->header().has_value());
    EXPECT_FALSE(storedClock().has_value());
    EXPECT_EQ(repo->nextStamp(), before + 1);
}

}  // namespace
}  // namespace ostrel::test
