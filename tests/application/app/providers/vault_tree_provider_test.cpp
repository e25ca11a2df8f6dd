/*
 * Drives the vault tree provider, and the row values built on it, against a vault created in an
 * isolated data folder. Each test hands a session from the repository to the shared Session and
 * then reads the tree provider, which yields a different tree once that session opens or closes.
 * The tree loads asynchronously, so its contents are checked only after its loaded task has run.
 */
#include "application/app/providers/vault_tree_provider.h"

#include "application/app/providers/providers.h"
#include "application/core/provider_container.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/row_values.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(VaultTreeProvider, FollowsTheOpenSession) {
    test::qtApp();
    test::IsolatedAppData appData;
    ProviderContainer container;
    std::shared_ptr<VaultRepository> repository = test::runTask(container.future(vaultRepositoryProvider));
    crypto::VaultSession created = test::runTask(repository->createVault("a long enough password"));

    // Read before the session opens, so there is an empty tree to compare the later ones with.
    std::shared_ptr<VaultTree> locked = container.read(vaultTreeProvider);
    EXPECT_TRUE(locked->state().isEmpty());

    std::shared_ptr<Session> session = container.read(sessionProvider);
    session->open(std::move(created), repository);
    // Read again because the pointer in `locked` still refers to the earlier tree.
    std::shared_ptr<VaultTree> open = container.read(vaultTreeProvider);
    ASSERT_NE(open, locked);
    // Must come before the loaded task is run, which would end the loading state.
    EXPECT_TRUE(open->state().loading());
    test::runTask(open->loaded());
    ASSERT_TRUE(open->state().homeRootId().has_value());
    std::shared_ptr<const OpenNode> home = open->opened(*open->state().homeRootId());
    ASSERT_NE(home, nullptr);

    // `home` still holds its node here, so the check below shows that closing destroys the key
    // itself, even while a reference is left.
    session->close();
    EXPECT_TRUE(home->key.destroyed());
    std::shared_ptr<VaultTree> closed = container.read(vaultTreeProvider);
    EXPECT_NE(closed, open);
    EXPECT_TRUE(closed->state().isEmpty());
}

// The values shown beside rows follow the program-wide tree, and the profile names only
// while the setting shows them.
TEST(VaultTreeProvider, RowValuesFollowTheTreeAndTheSetting) {
    test::qtApp();
    test::IsolatedAppData appData;
    ProviderContainer container;
    std::shared_ptr<VaultRepository> repository = test::runTask(container.future(vaultRepositoryProvider));
    std::shared_ptr<Session> session = container.read(sessionProvider);
    session->open(test::runTask(repository->createVault("a long enough password")), repository);
    // A reference into the session held by `session`, so that session has to stay open until the
    // last use of `master`.
    const crypto::VaultSession& master = *session->state();
    OpenNode home = std::move(repository->reads().roots(master).front());
    OpenNode passport = repository->treeWriter().createChild("Passport", home, master, crypto::NodeType::secret);
    const Profile kid =
        test::runTask(repository->profileAccess().createProfile(master, "Kid", "person", "", crypto::PasswordSecret("kid's password")));
    repository->treeWriter().shareNodes({passport.id}, master, kid.id);

    std::shared_ptr<VaultTree> tree = container.read(vaultTreeProvider);
    test::runTask(tree->loaded());
    ProviderSubscription chipsWatched = container.listen(profileChipsProvider, [] {});
    ProviderSubscription pathsWatched = container.listen(linkedPathsProvider, [] {});
    std::shared_ptr<RowValues> paths = container.read(linkedPathsProvider);
    // The linked path arrives first, so the empty chips below are checked once row values for the
    // shared item exist.
    EXPECT_TRUE(test::WidgetDriver::waitUntil([&] { return paths->value().contains(passport.id); }));
    test::WidgetDriver::pump();
    EXPECT_TRUE(container.read(profileChipsProvider)->value().empty());

    std::shared_ptr<Settings> settings = container.read(settingsProvider);
    test::runTask(settings->current());
    test::runTask(settings->setShowProfileChips(true));
    // Exact equality is wanted: only the passport was shared with Kid, so a chip on the home root
    // would fail the test.
    const RowValues::Map kidsItem = {{passport.id, {"Kid"}}};
    // Reads the provider on every poll, so a replaced holder is noticed too.
    EXPECT_TRUE(test::WidgetDriver::waitUntil(
        [&] { return container.read(profileChipsProvider)->value() == kidsItem; }));
    // Both nodes are the test's own objects, so it destroys their keys itself.
    for (OpenNode* node : {&home, &passport}) node->key.destroy();
}

}  // namespace
}  // namespace ostrel
