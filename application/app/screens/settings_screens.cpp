/*
 * Builds the preferences, access and appearance screens from the container's holders and pushes
 * pages onto the navigator around a widget. The preferences screen gets a services object that
 * answers its questions from the container and relays session, profile and device-name changes as
 * one changed() signal. Whether a removal password is set has to be waited for, so the services
 * cache the answer and read it again when the session changes or the password sheet calls back.
 * The services and the later callbacks hold the container through guarded pointers, since it may
 * go before they do.
 */
#include "application/app/screens/settings_screens.h"

#include "application/app/providers/appearance_providers.h"
#include "application/app/providers/membership_seam.h"
#include "application/app/providers/preferences_providers.h"
#include "application/app/providers/profiles_providers.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/app/screens/profile_screens.h"
#include "application/core/async/detach.h"
#include "application/core/holder_watch.h"
#include "application/core/provider_container.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/access/controller/access_controller.h"
#include "application/features/access/view/access_screen.h"
#include "application/features/appearance/controller/appearance.h"
#include "application/features/appearance/view/appearance_screen.h"
#include "application/features/archive/view/archive_screen.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/view/profile_sheets.h"
#include "application/features/settings/controller/device_name_controller.h"
#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/settings_screen.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "crypto/primitives/crypto_backend.h"

#include <QPointer>

namespace ostrel {

namespace {

// Takes over `page`: with no navigator around `anchor` it is deleted here, so a caller must not
// touch it afterwards. The page's bool result does not reach the caller.
void push(QWidget* anchor, QWidget* page) {
    PageNavigator* navigator = PageNavigator::of(anchor);
    if (!navigator) {
        delete page;
        return;
    }
    detach(anchor, navigator->push<bool>(page));
}

// The preferences' services over the composition root's handles.
class ShellSettingsServices final : public SettingsScreenServices {
public:
    explicit ShellSettingsServices(ProviderContainer& container) : m_container(&container) {
        m_session = container.read(sessionProvider);
        connect(m_session.get(), &Session::changed, this, [this] {
            // The read goes before the signal, so that after a switch to another master session
            // the screen does not pick up the earlier session's answer.
            readRemovalPassword();
            emit changed();
        });
        m_profiles = container.listen(visibleProfilesProvider, [this] { emit changed(); });
        m_name = new HolderWatch<DeviceNameController>(container, deviceNameControllerProvider, this);
        connect(m_name, &HolderWatchBase::changed, this, &SettingsScreenServices::changed);
        // Has to follow the setting of m_session, which isMasterSession() dereferences.
        readRemovalPassword();
    }

    // False while no session is open, not only for a session that is not the master's.
    bool isMasterSession() override { return m_session->state() && m_session->state()->payload().isMaster; }

    AsyncValue<std::vector<Profile>> profiles() override {
        if (!m_container) return {};
        return m_container->state(visibleProfilesProvider);
    }

    // No name is given until the holder has a value. The string is copied out, so the caller's
    // name stays valid when the holder moves on to a new state.
    std::optional<std::string> deviceName() override {
        const AsyncValue<const std::string> state = m_name->holder()->state();
        if (!state.hasValue() || !state.value) return std::nullopt;
        return *state.value;
    }

    RemovalPasswordState removalPassword() override { return m_removal; }

    void openAccess(QWidget* anchor) override {
        if (m_container) push(anchor, makeAccessScreen(*m_container));
    }

    void openArchive(QWidget* anchor) override {
        if (!m_container) return;
        // The master flag is passed by value: the page gets the answer as it stands at opening,
        // and a later session change does not alter it.
        push(anchor, new ArchiveScreen(new ArchiveList(m_container->read(vaultTreeProvider).get()), isMasterSession()));
    }

    void openAppearance(QWidget* anchor) override {
        if (m_container) push(anchor, makeAppearanceScreen(*m_container));
    }

    void openRemovalPassword(QWidget* anchor) override {
        if (!m_container) return;
        // The sheet may call back after the preferences are closed, hence the guarded pointer
        // instead of a bare `this`.
        QPointer<ShellSettingsServices> self(this);
        openRemovalPasswordSheet(*m_container, anchor, [self] {
            if (self) self->readRemovalPassword();
        });
    }

    void createProfile(QWidget* anchor) override {
        if (!m_container) return;
        detach(anchor, showCreateProfileSheet(anchor, m_container->read(profilesManagerProvider),
                                              m_container->read(settingsProvider)));
    }

    void editProfile(QWidget* anchor, const Profile& profile) override {
        if (!m_container) return;
        detach(anchor, showEditProfileSheet(anchor, m_container->read(profilesManagerProvider), profile,
                                            m_container->read(settingsProvider)));
    }

    void openSharedItems(QWidget* anchor, const Profile& profile) override {
        if (m_container) openSharedItemsSheet(*m_container, anchor, profile);
    }

    QCoro::Task<> removeProfile(std::string profileId) override {
        // The local handle keeps the manager alive across the wait, even if these services are
        // destroyed meanwhile.
        std::shared_ptr<ProfilesManager> manager = container().read(profilesManagerProvider);
        QCoro::Task<> removing = manager->remove(std::move(profileId));
        co_await std::move(removing);
    }

    QCoro::Task<std::size_t> addGrantChaff() override {
        QCoro::Task<std::shared_ptr<VaultRepository>> building = container().future(vaultRepositoryProvider);
        std::shared_ptr<VaultRepository> repository = co_await std::move(building);
        co_return repository->duressCodes().addGrantChaff();
    }

    QCoro::Task<> renameDevice(std::string name) override {
        // Held locally for the same reason as the manager in removeProfile(): the rename may still
        // be running when m_name is gone.
        std::shared_ptr<DeviceNameController> controller = m_name->holder();
        QCoro::Task<> renaming = controller->rename(std::move(name));
        co_await std::move(renaming);
    }

    // Not a coroutine itself, so a missing container throws straight from this call, while in
    // removeProfile() the same error comes out of the awaited task.
    QCoro::Task<FactoryResetReply> factoryReset(std::string masterPassword) override {
        // A free task over copies: the reset takes this screen (and these services) away.
        return runFactoryReset(factoryResetServices(container()), std::move(masterPassword));
    }

private:
    // For calls that must return a task and have no empty answer to give; the page openers test
    // m_container and do nothing instead.
    ProviderContainer& container() {
        if (!m_container) throw std::logic_error("the provider container is gone");
        return *m_container;
    }

    // Outside a master session nothing is asked and m_removal keeps its last value, which is
    // `loading` if no read has ever finished.
    void readRemovalPassword() {
        if (!m_container || !isMasterSession()) return;
        m_removal = RemovalPasswordState::loading;
        // The lambda captures nothing and takes both pointers as parameters: parameters are copied
        // into the coroutine's own frame, while captures would die with the closure as soon as
        // readRemovalPassword() returns.
        auto read = [](QPointer<ShellSettingsServices> self, QPointer<ProviderContainer> container) -> QCoro::Task<> {
            RemovalPasswordState state = RemovalPasswordState::unavailable;
            try {
                if (!container) co_return;
                QCoro::Task<bool> asking = removalPasswordSet(*container);
                // An answer of true becomes `set` and false becomes `notSet`; a standard exception
                // while asking becomes `unavailable`, so a failed read is not shown as a missing
                // password.
                state = co_await std::move(asking) ? RemovalPasswordState::set : RemovalPasswordState::notSet;
            } catch (const std::exception&) {
                state = RemovalPasswordState::unavailable;
            }
            // The services may have been destroyed during the wait, so nothing of them is touched
            // before this test.
            if (!self) co_return;
            self->m_removal = state;
            emit self->changed();
        };
        detach(this, read(QPointer<ShellSettingsServices>(this), m_container));
    }

    QPointer<ProviderContainer> m_container;
    std::shared_ptr<Session> m_session;
    ProviderSubscription m_profiles;
    HolderWatch<DeviceNameController>* m_name = nullptr;
    // The cached answer behind removalPassword(), written only by readRemovalPassword().
    RemovalPasswordState m_removal = RemovalPasswordState::loading;
};

}  // namespace

// Neither the watch nor the services are given a parent here; both are handed to the screen
// through its inputs.
SettingsScreen* makeSettingsScreen(ProviderContainer& container) {
    SettingsScreen::Inputs inputs;
    inputs.settings = new HolderWatch<Settings>(container, settingsProvider);
    inputs.services = new ShellSettingsServices(container);
    return new SettingsScreen(std::move(inputs));
}

AccessScreen* makeAccessScreen(ProviderContainer& container) {
    return new AccessScreen(new HolderWatch<AccessController>(container, accessControllerProvider));
}

AppearanceScreen* makeAppearanceScreen(ProviderContainer& container) {
    QPointer<ProviderContainer> root(&container);
    AppearanceScreen::Inputs inputs;
    inputs.settings = new HolderWatch<Settings>(container, settingsProvider);
    inputs.appearance = container.read(appearanceProvider);
    // Runs whenever the screen asks, possibly after the container is gone, so it tests a guarded
    // pointer and then reports no photo.
    inputs.photoFile = [root]() -> std::optional<std::filesystem::path> {
        if (!root) return std::nullopt;
        return backgroundImage(*root);
    };
    return new AppearanceScreen(std::move(inputs));
}

void openSettingsScreen(ProviderContainer& container, QWidget* anchor) { push(anchor, makeSettingsScreen(container)); }

}  // namespace ostrel
