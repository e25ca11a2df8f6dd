/*
 * Provides the profile lists, the services behind profile operations and the adapters through
 * which widgets see those lists. Reads run from the session through the vault repository into
 * future providers; a change of session builds them again, and the adapters turn a provider's
 * change into a signal and its state into a plain list. In the other direction, an operation names
 * the list it has made stale, and the services invalidate that handle or reload the tree in place.
 * Sharing details are read for the master's session alone; other sessions get empty lists.
 */
#include "application/app/providers/profiles_providers.h"

#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/core/async/detach.h"
#include "application/core/provider_ref.h"
#include "application/data/repositories/session_closed.h"
#include "application/data/repositories/vault_repository.h"
#include "crypto/primitives/crypto_errors.h"
#include "application/features/profiles/controller/profile_drops.h"
#include "application/features/profiles/controller/profile_lists.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/controller/profiles_repository.h"
#include "application/features/vault/controller/profile_vault_tree.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shell/session/session.h"

#include <QPointer>
#include <qcoro/qcorotimer.h>

#include <chrono>

#include <stdexcept>

namespace ostrel {

namespace {

// The shape of a future provider's build: a task that ends in a shared pointer to the finished
// value.
template <class T>
using Built = QCoro::Task<std::shared_ptr<T>>;

using SharedItems = std::vector<VaultRepository::SharedItem>;

// The profile operations' services over the composition root's handles.
class ShellProfilesServices final : public ProfilesServices {
public:
    ShellProfilesServices(ProviderContainer& container, std::shared_ptr<Session> session)
        : m_container(&container), m_session(std::move(session)) {}

    std::shared_ptr<const crypto::VaultSession> session() override { return m_session->state(); }

    // Waits for the vault repository and wraps it anew at each call, so after a rebuild of the
    // repository the next operation works on the new one. Throws if the container is gone.
    QCoro::Task<std::shared_ptr<ProfilesRepository>> repository() override {
        ProviderContainer& container = this->container();
        QCoro::Task<std::shared_ptr<VaultRepository>> building = container.future(vaultRepositoryProvider);
        std::shared_ptr<VaultRepository> repository = co_await std::move(building);
        co_return std::make_shared<VaultProfilesRepository>(std::move(repository));
    }

    // Marks one list as stale. The key is the node's id for nodeAccess and the profile's id for
    // sharedItems and masterProfileView; the other two have a single handle and ignore it. With no
    // container there is nothing to refresh.
    void refresh(const ProfileRefresh& list) override {
        if (!m_container) return;
        using What = ProfileRefresh::What;
        switch (list.what) {
            case What::visibleProfiles: m_container->invalidate(visibleProfilesProvider); break;
            case What::nodeAccess: m_container->invalidate(nodeAccessProvider(list.key)); break;
            case What::sharedItems: m_container->invalidate(sharedItemsProvider(list.key)); break;
            case What::profileChips: m_container->invalidate(profileChipsProvider); break;
            case What::masterProfileView: {
                // The tab's page keeps its tree: the tree loads itself again in place.
                const auto& handle = masterProfileViewProvider(list.key);
                // Reading a handle that is not in use would build a tree for a tab nobody has
                // open. Such a tab is skipped, and its tree is built from current data when it is
                // next opened.
                if (!m_container->isAlive(handle)) break;
                std::shared_ptr<ProfileVaultTree> tree = m_container->read(handle);
                // Not awaited: refresh returns while the tree may still be loading.
                detach(tree.get(), tree->reload());
                break;
            }
        }
    }

    // Unlike the master view's reload above, this one is awaited, so an operation can rely on its
    // own tree being up to date when the task ends. The tree is held by the frame meanwhile.
    QCoro::Task<void> reloadOwnTree() override {
        std::shared_ptr<VaultTree> tree = container().read(vaultTreeProvider);
        QCoro::Task<void> reloading = tree->reload();
        co_await std::move(reloading);
    }

    // An empty string means that there is no home root to name, either because the tree has none
    // at this moment or because the container is gone.
    std::string ownHomeRootId() override {
        if (!m_container) return {};
        return m_container->read(vaultTreeProvider)->state().homeRootId().value_or(std::string());
    }

    // A snapshot that does not wait. A list that has no value yet or failed to load comes back
    // empty, so an empty result does not prove that there are no profiles.
    std::vector<Profile> visibleProfilesNow() override {
        if (!m_container) return {};
        const AsyncValue<std::vector<Profile>> profiles = m_container->state(visibleProfilesProvider);
        return profiles.hasValue() && profiles.value ? *profiles.value : std::vector<Profile>();
    }

private:
    // For the calls that must have a container to do their work; the ones that can answer with an
    // empty value or skip the work test the pointer themselves.
    ProviderContainer& container() {
        if (!m_container) throw std::logic_error("the composition root is gone");
        return *m_container;
    }

    // The container is not kept alive by these services, while the session holder below is, so
    // session() works without any check.
    QPointer<ProviderContainer> m_container;
    std::shared_ptr<Session> m_session;
};

// The session is read and not watched here, so a provider that uses this function is not rebuilt
// when the session opens or closes.
std::shared_ptr<ProfilesServices> profilesServices(ProviderRef& ref) {
    // The session holder lives for the process; its state is read at every call.
    return std::make_shared<ShellProfilesServices>(ref.container(), ref.read(sessionProvider));
}

// The open session when it is the master's, else null.
std::shared_ptr<const crypto::VaultSession> masterSession(const std::shared_ptr<Session>& holder) {
    // The pointer is taken once and then tested, so the check and the returned session are the
    // same object even if the holder's state changes later.
    std::shared_ptr<const crypto::VaultSession> session = holder->state();
    return session && session->payload().isMaster ? session : nullptr;
}

// Turns a provider's state into what the widgets show. The loading flag is carried over on its
// own, and an error takes precedence over a value: a failed state gives a message and no items.
template <class T>
LoadedList<T> loadedFrom(const AsyncValue<std::vector<T>>& state) {
    LoadedList<T> list;
    list.loading = state.isLoading();
    if (state.hasError()) {
        try {
            // The state holds an exception pointer, whose message can be reached only by throwing
            // it again. Whatever does not derive from std::exception gets a fixed text.
            std::rethrow_exception(state.error);
        } catch (const std::exception& error) {
            list.error = QString::fromUtf8(error.what());
        } catch (...) {
            list.error = QStringLiteral("unknown error");
        }
    } else if (state.value) {
        list.items = *state.value;
    }
    return list;
}

class ContainerItemAccessLists final : public ItemAccessLists {
public:
    ContainerItemAccessLists(ProviderContainer& container, const std::string& nodeId)
        : m_container(&container), m_access(nodeAccessProvider(nodeId)) {
        // Both lists report through the one signal, so a receiver does not learn which of them
        // changed and has to read both again.
        m_watches.push_back(container.listen(visibleProfilesProvider, [this] { emit changed(); }));
        m_watches.push_back(container.listen(m_access, [this] { emit changed(); }));
    }
    LoadedList<Profile> profiles() override {
        return m_container ? loadedFrom(m_container->state(visibleProfilesProvider)) : LoadedList<Profile>{};
    }
    LoadedList<Profile> access() override {
        return m_container ? loadedFrom(m_container->state(m_access)) : LoadedList<Profile>{};
    }

private:
    QPointer<ProviderContainer> m_container;
    // A reference to the handle that the family gave for this node, so the handle must outlast
    // this object.
    const FutureProvider<std::vector<Profile>>& m_access;
    // Declared last and therefore destroyed first, so the subscriptions whose callbacks use this
    // object go before the members above do.
    std::vector<ProviderSubscription> m_watches;
};

class ContainerSharedItemsList final : public SharedItemsList {
public:
    ContainerSharedItemsList(ProviderContainer& container, const std::string& profileId)
        : m_container(&container), m_items(sharedItemsProvider(profileId)),
          m_watch(container.listen(m_items, [this] { emit changed(); })) {}
    LoadedList<SharedItem> items() override {
        return m_container ? loadedFrom(m_container->state(m_items)) : LoadedList<SharedItem>{};
    }

private:
    QPointer<ProviderContainer> m_container;
    // Must stay declared before the watch: members are initialised in the order of declaration,
    // and the watch is made by listening to this handle.
    const FutureProvider<SharedItems>& m_items;
    ProviderSubscription m_watch;
};

}  // namespace

// The object comes back without a parent; the caller owns it and ends its subscriptions by
// deleting it.
ItemAccessLists* makeItemAccessLists(ProviderContainer& container, const std::string& nodeId) {
    return new ContainerItemAccessLists(container, nodeId);
}

SharedItemsList* makeSharedItemsList(ProviderContainer& container, const std::string& profileId) {
    return new ContainerSharedItemsList(container, profileId);
}

const Provider<ProfilesManager> profilesManagerProvider(
    "profilesManagerProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) { return std::make_shared<ProfilesManager>(profilesServices(ref)); });

const FutureProvider<std::vector<Profile>> visibleProfilesProvider(
    "visibleProfilesProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> Built<std::vector<Profile>> {
        std::shared_ptr<Session> holder = ref.watchState(sessionProvider);
        // The frame keeps this session alive across the waits below, even if it is closed
        // meanwhile. In that case the watch on the session's state has the list built again.
        // Without a session the list is empty and not an error.
        std::shared_ptr<const crypto::VaultSession> session = holder->state();
        if (!session) co_return std::make_shared<std::vector<Profile>>();
        std::shared_ptr<VaultRepository> repository = co_await ref.watch(vaultRepositoryProvider);
        // Which nodes are the registries only the whole read model tells: read in place
        // right after an unlock, it held the loop for seconds on a vault of 100,000 items.
        QCoro::Task<void> settling = repository->reads().settleReadModel(*session);
        // Has to finish before the registries are read in the next line, which then find the read
        // model ready.
        co_await std::move(settling);
        co_return std::make_shared<std::vector<Profile>>(repository->registries().profiles(*session));
    });

const FutureProviderFamily<std::vector<Profile>, std::string> nodeAccessProvider(
    "nodeAccessProvider", [](ProviderRef& ref, const std::string& nodeId) -> Built<std::vector<Profile>> {
        std::shared_ptr<const crypto::VaultSession> session = masterSession(ref.watchState(sessionProvider));
        if (!session) co_return std::make_shared<std::vector<Profile>>();
        // The id arrives by reference, and the caller's string may be gone once the coroutine has
        // been suspended. The copy is made before the first wait and lives in the frame.
        const std::string id = nodeId;
        std::shared_ptr<VaultRepository> repository = co_await ref.watch(vaultRepositoryProvider);
        co_return std::make_shared<std::vector<Profile>>(
            repository->profileAccess().profilesWithAccessTo(id, *session));
    });

const FutureProviderFamily<SharedItems, std::string> sharedItemsProvider(
    "sharedItemsProvider", [](ProviderRef& ref, const std::string& profileId) -> Built<SharedItems> {
        std::shared_ptr<const crypto::VaultSession> session = masterSession(ref.watchState(sessionProvider));
        if (!session) co_return std::make_shared<SharedItems>();
        // Copied before the first wait for the same reason as the node's id above.
        const std::string id = profileId;
        std::shared_ptr<VaultRepository> repository = co_await ref.watch(vaultRepositoryProvider);
        co_return std::make_shared<SharedItems>(repository->profileAccess().sharedItemsFor(*session, id));
    });

const ProviderFamily<ProfileVaultTree, std::string> masterProfileViewProvider(
    "masterProfileViewProvider", [](ProviderRef& ref, const std::string& profileId) {
        // A change of session replaces the whole tree with a new one for the same profile. A mere
        // change of content goes through refresh, which keeps the tree.
        std::shared_ptr<Session> session = ref.watchState(sessionProvider);
        auto tree = std::make_shared<ProfileVaultTree>(makeShellVaultTreeServices(ref.container(), session), profileId);
        // The dispose callback holds the tree weakly: it does not prolong the tree's life, and it
        // does nothing if the tree has already been destroyed.
        QPointer<VaultTree> guard(tree.get());
        ref.onDispose([guard] {
            if (guard) guard->dispose();
        });
        // Loading starts after the dispose callback is registered, so a tree that has begun its
        // work already has its clean-up in place.
        tree->build();
        return tree;
    });

const Provider<ActiveProfileTab> activeProfileTabProvider(
    "activeProfileTabProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<ActiveProfileTab>(); });

// Kept, so the notifier handed to the drop handling below is the same one that other readers of
// this provider get.
const Provider<TabDragNotifier> tabDragProvider(
    "tabDragProvider", ProviderLifetime::Kept, [](ProviderRef&) { return std::make_shared<TabDragNotifier>(); });

const Provider<ProfileDrops> profileDropsProvider(
    "profileDropsProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        // Has its own services object, apart from the profiles manager's. Both work on the same
        // container and session holder and keep no lists of their own, so they cannot drift apart.
        return std::make_shared<ProfileDrops>(profilesServices(ref), ref.read(tabDragProvider));
    });

}  // namespace ostrel
