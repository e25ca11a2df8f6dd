/*
 * Runs each operation in a table through ProfilesManager against fake services that write down
 * every repository call and every refresh as a line of text. Each case states the lines it should
 * leave, and whole vectors are compared, so a missing, extra or reordered line fails. The same
 * case runs three times on fresh services: working, with its repository call set to throw, and
 * with no current session. A second test uses a session that may not change access and expects
 * both access operations to be refused before anything is recorded.
 */
#include "application/features/profiles/controller/profiles_manager.h"

#include "application/data/repositories/vault_state_error.h"
#include "tests/application/features/profiles/fake_profiles.h"
#include "tests/support/qt/run_task.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;

// run takes the manager by reference, so one case can be replayed on the working, failing and
// locked managers in turn. The first word of calls.front() also serves as the name of the call to
// make fail, so calls must not be empty.
struct OperationCase {
    const char* name;
    std::function<QCoro::Task<void>(ProfilesManager&)> run;
    Lines calls;
    Lines refreshes;
};

const std::vector<OperationCase>& operations() {
    static const std::vector<OperationCase> cases = {
        {"create", [](ProfilesManager& m) { return m.create("Kid", crypto::PasswordSecret("pw"), "star", "#112233"); },
         {"createProfile Kid star #112233 pw"},
         {"visibleProfiles"}},
        {"edit", [](ProfilesManager& m) { return m.edit("p1", "Kiddo", "moon", ""); },
         {"editProfile p1 Kiddo moon "},
         {"visibleProfiles", "profileChips"}},
        {"remove", [](ProfilesManager& m) { return m.remove("p1"); },
         {"removeProfile p1"},
         {"visibleProfiles", "reloadOwnTree"}},
        {"grantNode", [](ProfilesManager& m) { return m.grantNode("n1", "p1"); },
         {"shareNodes n1 p1"},
         {"sharedItems p1", "nodeAccess n1", "profileChips", "masterProfileView p1", "reloadOwnTree"}},
        {"revokeNode", [](ProfilesManager& m) { return m.revokeNode("n1", "p1"); },
         {"revokeNodeFromProfile n1 p1"},
         {"sharedItems p1", "nodeAccess n1", "profileChips", "masterProfileView p1", "reloadOwnTree"}},
    };
    return cases;
}

// Each operation makes one repository call, then has exactly the lists it changed read
// again, in order; a failing call refreshes nothing, and without a session nothing
// happens at all.
TEST(ProfilesManager, CallsTheRepositoryThenRefreshesWhatChanged) {
    test::ensureQtApplication();
    for (const OperationCase& c : operations()) {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<test::FakeProfilesServices>();
        ProfilesManager manager(services);
        test::runTask(c.run(manager));
        EXPECT_EQ(services->fake->calls, c.calls);
        EXPECT_EQ(services->refreshes, c.refreshes);

        auto failing = std::make_shared<test::FakeProfilesServices>();
        // The fake is told which call fails by name alone, so the recorded line is cut at its
        // first space: "createProfile Kid star #112233 pw" gives "createProfile".
        failing->fake->failing = c.calls.front().substr(0, c.calls.front().find(' '));
        ProfilesManager failingManager(failing);
        EXPECT_THROW(test::runTask(c.run(failingManager)), std::runtime_error);
        EXPECT_TRUE(failing->refreshes.empty());

        auto locked = std::make_shared<test::FakeProfilesServices>();
        // A null session is a quiet no-op, not an error: the task must finish without throwing and
        // leave both records empty.
        locked->current = nullptr;
        ProfilesManager lockedManager(locked);
        EXPECT_NO_THROW(test::runTask(c.run(lockedManager)));
        EXPECT_TRUE(locked->fake->calls.empty());
        EXPECT_TRUE(locked->refreshes.empty());
    }
}

// Access to items is the master's to hand out, whatever screen asks.
TEST(ProfilesManager, RefusesAccessChangesFromAProfileSession) {
    test::ensureQtApplication();
    auto services = std::make_shared<test::FakeProfilesServices>();
    // There is a session here, so unlike the null case the refusal must reach the caller as a
    // VaultStateError.
    services->current = test::sessionOf(false);
    ProfilesManager manager(services);
    EXPECT_THROW(test::runTask(manager.grantNode("n1", "p1")), VaultStateError);
    EXPECT_THROW(test::runTask(manager.revokeNode("n1", "p1")), VaultStateError);
    EXPECT_TRUE(services->fake->calls.empty());
    EXPECT_TRUE(services->refreshes.empty());
}

}  // namespace
}  // namespace ostrel
