#include "application/app/screens/vault_screen_notices.h"

#include <QPointer>
#include <QTimer>

#include <memory>

#include "application/app/providers/providers.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

void attachVaultScreenNotices(ProviderContainer& container, VaultScreen* screen) {
    QPointer<ProviderContainer> root(&container);
    QPointer<VaultScreen> shown(screen);
    // One notice per report: none again until the flag has been read as cleared.
    auto told = std::make_shared<bool>(false);
    auto onReport = [root, shown, told] {
        if (!root || !shown) return;
        const AsyncValue<bool> flag = root->state(credentialSupersededProvider);
        if (flag.isLoading() || !flag.hasValue() || !flag.value) return;
        if (!*flag.value) {
            *told = false;
            return;
        }
        if (*told) return;
        *told = true;
        // After the frame that brought the report.
        QTimer::singleShot(0, shown, [root, shown] {
            if (!root || !shown || !shown->isVisible()) return;
            shown->showSnack(kCredentialSupersededNotice, kCredentialSupersededMs);
            detach(shown, root->read(settingsProvider)->acknowledgeCredentialSuperseded());
        });
    };
    // A flag read before the screen came is not news; one read for it (possibly at once,
    // within the listen call) is.
    const bool readBefore = container.isAlive(credentialSupersededProvider);
    auto subscription =
        std::make_shared<ProviderSubscription>(container.listen(credentialSupersededProvider, onReport));
    QObject::connect(screen, &QObject::destroyed, [subscription] { subscription->close(); });
    if (!readBefore) onReport();
}

}  // namespace ostrel
