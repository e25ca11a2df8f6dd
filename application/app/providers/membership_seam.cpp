/*
 * Connects the preferences to the membership service, which is built asynchronously and therefore
 * awaited before use. The sheet's flow first finds out whether a password exists, then shows the
 * sheet and finally reports back. Since the container can go away during a wait, the longer flows
 * hold it weakly and check it again before using it further.
 */
#include "application/app/providers/membership_seam.h"

#include <QPointer>

#include "application/app/providers/providers.h"
#include "application/app/providers/sync_providers.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/data/sync/membership_service.h"
#include "application/features/devices/controller/removal_password.h"
#include "application/features/devices/view/removal_password_sheet.h"

namespace ostrel {

QCoro::Task<bool> removalPasswordSet(ProviderContainer& container) {
    QCoro::Task<std::shared_ptr<MembershipService>> building = container.future(membershipServiceProvider);
    std::shared_ptr<MembershipService> membership = co_await std::move(building);
    co_return membership->hasRemovalPassword();
}

namespace {

QCoro::Task<void> runRemovalPasswordSheet(QPointer<ProviderContainer> container, QWidget* anchor,
                                          std::function<void()> done) {
    bool alreadySet = false;
    {
        // The container is used unchecked here because a QCoro task starts running at once, still
        // inside the caller's own call.
        QCoro::Task<bool> reading = removalPasswordSet(*container);
        alreadySet = co_await std::move(reading);
    }
    // The container may have gone during the wait. The flow then ends without showing the sheet,
    // and `done` is not called.
    if (!container) co_return;
    std::shared_ptr<RemovalPassword> removal = container->read(removalPasswordProvider);
    // The callback owns a share of the controller, so saving works for as long as the sheet keeps
    // the callback.
    RemovalPasswordSheet::Save save = [removal](crypto::PasswordSecret newPassword,
                                               std::optional<crypto::PasswordSecret> oldPassword) -> QCoro::Task<void> {
        QCoro::Task<void> setting = removal->set(std::move(newPassword), std::move(oldPassword));
        co_await std::move(setting);
    };
    QCoro::Task<void> showing = showRemovalPasswordSheet(anchor, alreadySet, std::move(save));
    co_await std::move(showing);
    // An empty function would throw if called, so passing no callback is allowed.
    if (done) done();
}

}  // namespace

void openRemovalPasswordSheet(ProviderContainer& container, QWidget* anchor, std::function<void()> done) {
    detach(anchor, runRemovalPasswordSheet(QPointer<ProviderContainer>(&container), anchor, std::move(done)));
}

QCoro::Task<> reconcileDeviceDirectory(ProviderContainer& container) {
    QPointer<ProviderContainer> root(&container);
    QCoro::Task<std::shared_ptr<link::PeerStore>> gettingPeers = container.future(peerStoreProvider);
    std::shared_ptr<link::PeerStore> peers = co_await std::move(gettingPeers);
    // Checked between the two builds: the first wait can outlast the container, and the second
    // needs it.
    if (!root) co_return;
    QCoro::Task<std::shared_ptr<MembershipService>> gettingMembership = root->future(membershipServiceProvider);
    std::shared_ptr<MembershipService> membership = co_await std::move(gettingMembership);
    QCoro::Task<void> reconciling = membership->reconcileDirectory(*peers);
    co_await std::move(reconciling);
}

}  // namespace ostrel
