/*
 * Connects the vault tree, and the two sets of row values derived from it, to the application's
 * session, settings and repository. The tree reaches these through a small services object that
 * looks up the repository and the sync holder in the provider container at each call. The chips
 * and the linked paths share the one tree but get a services object of their own over the current
 * session holder.
 */
#include "application/app/providers/vault_tree_provider.h"

#include "application/app/providers/providers.h"
#include "application/core/clock.h"
#include "application/core/provider_ref.h"
#include "application/features/vault/controller/row_values.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/services/auto_sync.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"

#include <QPointer>

namespace ostrel {

namespace {

// The tree's services over the composition root's handles.
class ShellVaultTreeServices final : public VaultTreeServices {
public:
    ShellVaultTreeServices(ProviderContainer& container, std::shared_ptr<Session> session)
        : m_container(&container), m_session(std::move(session)) {}

    std::shared_ptr<const crypto::VaultSession> session() override { return m_session->state(); }

    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override {
        // Tells a vanished container apart from a failed build. A caller here needs a repository,
        // so it gets an exception, whereas syncNow below has nothing to hand back and simply
        // returns.
        if (!m_container) throw std::logic_error("the composition root is gone");
        QCoro::Task<std::shared_ptr<VaultRepository>> building = m_container->future(vaultRepositoryProvider);
        std::shared_ptr<VaultRepository> repository = co_await std::move(building);
        co_return repository;
    }

    // This device has no name of its own until the device-name setting exists.
    std::optional<std::string> deviceName() override { return std::nullopt; }

    // Wakes background sync without starting it.
    QCoro::Task<void> syncNow() override {
        if (!m_container) co_return;
        std::shared_ptr<AutoSync> sync = m_container->read(autoSyncProvider);
        QCoro::Task<> waking = sync->wake();
        co_await std::move(waking);
    }

    std::int64_t nowMs() override { return m_clock.nowMs(); }

private:
    // Services are shared objects and can outlive the container; this pointer turns null when the
    // container is destroyed, which the methods above test before using it.
    QPointer<ProviderContainer> m_container;
    std::shared_ptr<Session> m_session;
    SystemClock m_clock;
};

}  // namespace

std::shared_ptr<VaultTreeServices> makeShellVaultTreeServices(ProviderContainer& container,
                                                              std::shared_ptr<Session> session) {
    return std::make_shared<ShellVaultTreeServices>(container, std::move(session));
}

const Provider<VaultTree> vaultTreeProvider(
    "vaultTreeProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        std::shared_ptr<Session> session = ref.watchState(sessionProvider);
        auto tree = std::make_shared<VaultTree>(std::make_shared<ShellVaultTreeServices>(ref.container(), session));
        QPointer<VaultTree> guard(tree.get());
        // Capturing the shared pointer would let the callback keep the tree alive. The guarded
        // pointer does not, and it is null if the tree was destroyed before disposal.
        ref.onDispose([guard] {
            if (guard) guard->dispose();
        });
        // Comes after the disposal callback is registered, so a tree whose build throws already
        // has its cleanup in place.
        tree->build();
        return tree;
    });

const Provider<RowValues> profileChipsProvider(
    "profileChipsProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) {
        std::shared_ptr<Settings> settings = ref.watchState(settingsProvider);
        std::shared_ptr<Session> session = ref.watchState(sessionProvider);
        std::shared_ptr<VaultTree> tree = ref.watch(vaultTreeProvider);
        QPointer<Settings> shown(settings.get());
        std::shared_ptr<RowValues> chips =
            makeProfileChips(*tree, std::make_shared<ShellVaultTreeServices>(ref.container(), session),
                             [shown] { return shown && shown->valueOrDefaults().showProfileChips; });
        return chips;
    });

const Provider<RowValues> linkedPathsProvider(
    "linkedPathsProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) {
        std::shared_ptr<Session> session = ref.watchState(sessionProvider);
        std::shared_ptr<VaultTree> tree = ref.watch(vaultTreeProvider);
        std::shared_ptr<RowValues> paths =
            makeLinkedPaths(*tree, std::make_shared<ShellVaultTreeServices>(ref.container(), session));
        return paths;
    });

}  // namespace ostrel
