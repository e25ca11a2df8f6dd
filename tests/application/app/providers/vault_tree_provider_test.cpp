#include "application/app/providers/vault_tree_provider.h"

#include "application/app/providers/providers.h"
#include "application/core/provider_container.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shell/session/session.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(VaultTreeProvider, FollowsTheOpenSession) {
    test::qtApp();
    test::IsolatedAppData appData;
    ProviderContainer container;
    std::shared_ptr<VaultRepository> repository = test::runTask(container.future(vaultRepositoryProvider));
    crypto::VaultSession created = test::runTask(repository->createVault("a long enough password"));

    std::shared_ptr<VaultTree> locked = container.read(vaultTreeProvider);
    EXPECT_TRUE(locked->state().isEmpty());

    std::shared_ptr<Session> session = container.read(sessionProvider);
    session->open(std::move(created));
    std::shared_ptr<VaultTree> open = container.read(vaultTreeProvider);
    ASSERT_NE(open, locked);
    EXPECT_TRUE(open->state().loading());
    test::runTask(open->loaded());
    ASSERT_TRUE(open->state().homeRootId().has_value());
    std::shared_ptr<const OpenNode> home = open->opened(*open->state().homeRootId());
    ASSERT_NE(home, nullptr);

    session->close();
    EXPECT_TRUE(home->key.destroyed());
    std::shared_ptr<VaultTree> closed = container.read(vaultTreeProvider);
    EXPECT_NE(closed, open);
    EXPECT_TRUE(closed->state().isEmpty());
}

}  // namespace
}  // namespace ostrel
