#include "application/app/providers/profiles_providers.h"

#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/core/provider_container.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shell/session/session.h"
#include "application/data/repositories/vault_state_error.h"
#include "application/data/database/ostrel_database.h"
#include "crypto/common/scope_exit.h"
#include "crypto/vault/unlock_outcome.h"
#include "crypto/vault/unlock_secret.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include <sqlite3.h>

namespace ostrel {
namespace {

using crypto::NodeType;

std::vector<std::string> namesOf(const std::vector<Profile>& profiles) {
    std::vector<std::string> names;
    for (const Profile& profile : profiles) names.push_back(profile.name);
    return names;
}

bool sameBytes(const crypto::SecureBytes& a, const crypto::SecureBytes& b) {
    return std::ranges::equal(a.bytes(), b.bytes());
}

// A real vault behind the composition root's handles: the master signed in, an item in
// a folder, and a profile.
class ProfilesOverARealVault : public ::testing::Test {
protected:
    ProfilesOverARealVault() {
        test::qtApp();
        repository = test::runTask(container.future(vaultRepositoryProvider));
        session = container.read(sessionProvider);
        session->open(test::runTask(repository->createVault("a long enough password")), repository);
        const crypto::VaultSession& master = *session->state();
        OpenNode home = std::move(repository->reads().roots(master).front());
        OpenNode family = repository->treeWriter().createChild("Family", home, master, NodeType::folder);
        OpenNode passport = repository->treeWriter().createChild("Passport", family, master, NodeType::secret);
        familyId = family.id;
        passportId = passport.id;
        for (OpenNode* node : {&home, &family, &passport}) node->key.destroy();
        kid = test::runTask(repository->profileAccess().createProfile(master, "Kid", "star", "", crypto::PasswordSecret("the kid's password")));
        manager = container.read(profilesManagerProvider);
    }

    std::vector<Profile> access() { return *test::runTask(container.future(nodeAccessProvider(passportId))); }
    std::vector<VaultRepository::SharedItem> shared() {
        return *test::runTask(container.future(sharedItemsProvider(kid.id)));
    }
    // The passport as the master's own grant opens it from storage now.
    OpenNode stored() {
        ProfileView view = repository->reads().buildProfileView(*session->state());
        const OpenNode* node = view.find(passportId);
        EXPECT_NE(node, nullptr);
        return OpenNode{node->id, node->payload, node->key.clone()};
    }

    test::IsolatedAppData appData;
    ProviderContainer container;
    std::shared_ptr<VaultRepository> repository;
    std::shared_ptr<Session> session;
    std::shared_ptr<ProfilesManager> manager;
    std::string familyId;
    std::string passportId;
    Profile kid;
};

// Granting a nested item gives the profile its folders; revoking takes it off both
// lists, and the master's own tree holds the item's new key, so the master goes on
// opening and editing it.
TEST_F(ProfilesOverARealVault, GrantAndRevokeKeepTheMastersTreeUsable) {
    EXPECT_EQ(namesOf(*test::runTask(container.future(visibleProfilesProvider))),
              (std::vector<std::string>{"Master", "Kid"}));
    std::shared_ptr<VaultTree> tree = container.read(vaultTreeProvider);
    test::runTask(tree->loaded());
    test::runTask(tree->openAll());
    ASSERT_NE(tree->opened(passportId), nullptr);

    test::runTask(manager->grantNode(passportId, kid.id));
    EXPECT_EQ(namesOf(access()), std::vector<std::string>{"Kid"});
    const std::vector<VaultRepository::SharedItem> items = shared();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().title, "Passport");
    EXPECT_EQ(items.front().path, "Family");

    test::runTask(manager->revokeNode(passportId, kid.id));
    EXPECT_TRUE(access().empty());
    EXPECT_TRUE(shared().empty());

    tree = container.read(vaultTreeProvider);
    test::runTask(tree->loaded());
    test::runTask(tree->openAll());
    std::shared_ptr<const OpenNode> cached = tree->opened(passportId);
    ASSERT_NE(cached, nullptr);
    OpenNode now = stored();
    EXPECT_TRUE(sameBytes(cached->key, now.key)) << "the tree still holds the key the revoke replaced";
    now.key.destroy();

    test::runTask(tree->edits().updateSecret(passportId, familyId, "Passport 2", std::nullopt, {}));
    OpenNode edited = stored();
    EXPECT_EQ(edited.payload->name, "Passport 2");
    edited.key.destroy();
}

// Removing a profile re-keys what it held: the master's tree is loaded again with the
// keys that open the items now.
TEST_F(ProfilesOverARealVault, RemovingAProfileReloadsTheMastersTree) {
    test::runTask(manager->grantNode(passportId, kid.id));
    std::shared_ptr<VaultTree> tree = container.read(vaultTreeProvider);
    test::runTask(tree->loaded());
    test::runTask(tree->openAll());

    test::runTask(manager->remove(kid.id));
    EXPECT_EQ(namesOf(*test::runTask(container.future(visibleProfilesProvider))),
              std::vector<std::string>{"Master"});
    test::runTask(tree->openAll());
    std::shared_ptr<const OpenNode> cached = tree->opened(passportId);
    ASSERT_NE(cached, nullptr);
    OpenNode now = stored();
    EXPECT_TRUE(sameBytes(cached->key, now.key));
    now.key.destroy();
}

// A profile session sees only itself, and no access lists whatever grants exist.
TEST_F(ProfilesOverARealVault, AProfileSessionSeesOnlyItself) {
    test::runTask(manager->grantNode(passportId, kid.id));
    crypto::UnlockOutcome outcome = test::runTask(repository->unlock(crypto::PasswordSecret{"the kid's password"}));
    auto* success = std::get_if<crypto::UnlockSuccess>(&outcome);
    ASSERT_NE(success, nullptr);
    session->open(std::move(success->session), repository);

    EXPECT_EQ(namesOf(*test::runTask(container.future(visibleProfilesProvider))), std::vector<std::string>{"Kid"});
    EXPECT_TRUE(access().empty());
    EXPECT_TRUE(shared().empty());
    EXPECT_THROW(test::runTask(manager->grantNode(passportId, kid.id)), VaultStateError);

    session->close();
    EXPECT_TRUE(test::runTask(container.future(visibleProfilesProvider))->empty());
}

// Counts the rows a connection steps of the statement that reads a credential's grants
// with their nodes.
int countGrantRows(unsigned type, void* count, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (type == SQLITE_TRACE_ROW && sql != nullptr &&
        std::string_view(sql).find("FROM grants g LEFT JOIN nodes n") != std::string_view::npos) {
        ++*static_cast<int*>(count);
    }
    return 0;
}

// Right after an unlock nothing of the vault is opened yet: the profiles are read once the
// rows are opened off the loop, not by reading and opening every row on it (which also
// kept every page of the vault in the loop connection's cache for the rest of the run).
TEST_F(ProfilesOverARealVault, TheProfilesAfterAnUnlockReadNoRowOnTheLoop) {
    session->close();
    crypto::UnlockOutcome outcome = test::runTask(repository->unlock(crypto::PasswordSecret{"a long enough password"}));
    auto* success = std::get_if<crypto::UnlockSuccess>(&outcome);
    ASSERT_NE(success, nullptr);
    std::shared_ptr<OstrelDatabase> database = test::runTask(container.future(ostrelDatabaseProvider));
    sqlite3* loopConnection = database->connection().getHandle();
    int loopRows = 0;
    sqlite3_trace_v2(loopConnection, SQLITE_TRACE_ROW, countGrantRows, &loopRows);
    crypto::ScopeExit untrace([&] { sqlite3_trace_v2(loopConnection, 0, nullptr, nullptr); });

    session->open(std::move(success->session), repository);
    EXPECT_EQ(namesOf(*test::runTask(container.future(visibleProfilesProvider))),
              (std::vector<std::string>{"Master", "Kid"}));
    EXPECT_EQ(loopRows, 0);
}

}  // namespace
}  // namespace ostrel
