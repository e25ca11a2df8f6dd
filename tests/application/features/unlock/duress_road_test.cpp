// A full duress code through the real vault: the device's vault is wiped and a new one
// opens under the typed code, filled with decoy content.

#include "application/features/unlock/controller/unlock.h"
#include "tests/application/features/support/test_shell.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel::duress_road_test {

using test::runTask;

// The vault answers the delete-all code as it would once such a code is stored.
class DuressShell final : public test::TestShell {
public:
    // The typed password that gets the duress answer. It returns at the end of the test as the
    // password of the new vault.
    static constexpr const char* kCode = "2468";
    using TestShell::TestShell;

    // Compares the text of password secrets only. A different password, or a secret of another
    // kind, goes on to TestShell's own unlock.
    QCoro::Task<crypto::UnlockOutcome> unlock(const crypto::UnlockSecret& secret) override {
        const auto* typed = std::get_if<crypto::PasswordSecret>(&secret);
        if (typed && typed->text() == kCode) return duress();
        return TestShell::unlock(secret);
    }

private:
    // A coroutine of its own, because a function that uses co_return cannot also use a plain
    // return. This way unlock can hand back the base class's task directly.
    static QCoro::Task<crypto::UnlockOutcome> duress() { co_return crypto::UnlockDuress{}; }
};

TEST(DuressRoadTest, TheNewVaultOpensWithTheTypedCodeAndHoldsDecoyContent) {
    test::qtApp();
    test::TempDir folder;
    auto shell = std::make_shared<DuressShell>(folder.path());
    // Opening and then locking leaves a real vault behind for the duress flow to replace.
    shell->openSession(runTask(shell->createVault("the real one")));
    shell->lockNow();

    test::FakeClock clock;
    Unlock unlock(shell, clock, nullptr);
    // Submitting the code leaves a question pending. The wipe and the new vault come with
    // confirmDuress.
    runTask(unlock.submitPassword(QString::fromLatin1(DuressShell::kCode)));
    ASSERT_TRUE(unlock.state().duressPending);
    runTask(unlock.confirmDuress());
    ASSERT_EQ(shell->lock().state(), VaultLockState(VaultUnlocked{}));
    ASSERT_TRUE(shell->session());

    const std::vector<OpenNode> roots = shell->repository().reads().roots(*shell->session());
    // Must be fatal, since front() on an empty vector is undefined.
    ASSERT_FALSE(roots.empty());
    const auto& children = roots.front().payload->children;
    EXPECT_TRUE(std::any_of(children.begin(), children.end(),
                            [](const crypto::ChildRef& child) { return child.name == test::TestShell::kDecoyFolder; }));

    // Asks the repository directly, past the override above. So success with 2468 comes from the
    // new vault's own password and not from the canned duress answer, and the old password fails
    // because its vault is gone.
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockFailure>(
        runTask(shell->repository().unlock(crypto::PasswordSecret{"the real one"}))));
    EXPECT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(
        runTask(shell->repository().unlock(crypto::PasswordSecret{DuressShell::kCode}))));
}

}  // namespace ostrel::duress_road_test
