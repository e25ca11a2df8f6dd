#pragma once

#include "application/app/screens/settings_screens.h"
#include "application/features/settings/view/settings_screen.h"
#include "application/router/page_navigator.h"
#include "application/shared/sheet_host.h"
#include "tests/application/app/app_fixture.h"

#include <QLabel>

namespace ostrel::test {

// The whole application over a real vault, unlocked as the master or as a profile, with
// the preferences pushed over the vault screen.
class SettingsFixture : public AppFixture {
public:
    static constexpr const char* kMaster = "correct horse battery staple";
    static constexpr const char* kKidPassword = "the kid's own password";

    // Creates the vault (and a profile "Kid" with its own password) and starts the window
    // locked.
    void prepare(bool withKid = true) {
        createVault(kMaster);
        if (withKid) {
            auto repository = runTask(container.future(vaultRepositoryProvider));
            auto outcome = runTask(repository->unlock(crypto::PasswordSecret{kMaster}));
            auto& master = std::get<crypto::UnlockSuccess>(outcome).session;
            kid = runTask(repository->profileAccess().createProfile(master, "Kid", "star", "#FF34C77B", crypto::PasswordSecret(kKidPassword)));
            repository->reads().closeSession(master);
            master.destroy();
        }
        startApp(QSize(820, 1100));
        ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    }

    // Unlocks with `password` and opens the preferences.
    SettingsScreen* openSettings(const std::string& password = kMaster) {
        auto repository = runTask(container.future(vaultRepositoryProvider));
        auto outcome = runTask(repository->unlock(crypto::PasswordSecret{password}));
        auto& success = std::get<crypto::UnlockSuccess>(outcome);
        container.read(sessionProvider)->open(std::move(success.session), repository);
        container.read(lockProvider)->unlocked();
        if (!settlesOn(RoutePaths::kVault)) return nullptr;
        openSettingsScreen(container, vaultScreen()->navigator()->top());
        return top<SettingsScreen>();
    }

    // Waits until the vault screen's top page is a T.
    template <class T>
    T* top() {
        T* page = nullptr;
        WidgetDriver::waitUntil([&] {
            VaultScreen* screen = vaultScreen();
            return screen && (page = qobject_cast<T*>(screen->navigator()->top())) != nullptr;
        });
        return page;
    }

    template <class T>
    T* sheet() {
        WidgetDriver::waitUntil([&] { return qobject_cast<T*>(app->sheets()->topSheet()) != nullptr; });
        return qobject_cast<T*>(app->sheets()->topSheet());
    }

    static bool showsText(QWidget* root, const QString& text) {
        for (QLabel* label : root->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return true;
        return false;
    }

    Profile kid;
};

}  // namespace ostrel::test
