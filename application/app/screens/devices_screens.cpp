/*
 * Builds the linked-devices screen by filling its inputs with functions over the container's
 * providers. The screen pulls peers and history through coroutines, opens further pages through
 * the navigator around an anchor widget, and gets the separate steps for removing a device. The
 * container is held weakly and looked up at each call, while the sync service is shared and kept
 * alive by the functions that use it.
 */
#include "application/app/screens/devices_screens.h"

#include <QPointer>

#include "application/app/providers/pairing_view_providers.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/sync_providers.h"
#include "application/app/screens/profile_screens.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/data/history/history_event.h"
#include "application/data/sync/membership_service.h"
#include "application/features/devices/view/devices_screen.h"
#include "application/features/history/view/history_screen.h"
#include "application/router/page_navigator.h"
#include "application/services/auto_sync.h"
#include "application/shared/secret_ui.h"
#include "application/core/time_providers.h"
#include "application/shell/session/session.h"
#include "link/peer_store.h"

namespace ostrel {

namespace {

// Turns a vanished container into an exception; inside the coroutines below it reaches whoever
// awaits the task. Functions that should do nothing in that case test the pointer themselves.
ProviderContainer& held(const QPointer<ProviderContainer>& container) {
    if (!container) throw std::logic_error("the composition root is gone");
    return *container;
}

}  // namespace

DevicesScreen* makeDevicesScreen(ProviderContainer& container) {
    QPointer<ProviderContainer> root(&container);
    std::shared_ptr<AutoSync> autoSync = container.read(autoSyncProvider);
    DevicesScreen::Inputs in;
    // A lambda's captures live in the closure, not in the coroutine frame. As root is used again
    // after the first co_await, the function object has to outlive each running call.
    in.loadPeers = [root]() -> QCoro::Task<std::vector<link::Peer>> {
        QCoro::Task<std::shared_ptr<link::PeerStore>> gettingPeers = held(root).future(peerStoreProvider);
        std::shared_ptr<link::PeerStore> peers = co_await std::move(gettingPeers);
        // Only the membership work may fail quietly. The peer store was fetched before this block,
        // so a failure there still reaches the caller instead of passing for an empty list.
        try {
            QCoro::Task<std::shared_ptr<MembershipService>> gettingMembership =
                held(root).future(membershipServiceProvider);
            std::shared_ptr<MembershipService> membership = co_await std::move(gettingMembership);
            QCoro::Task<void> reconciling = membership->reconcileDirectory(*peers);
            co_await std::move(reconciling);
        } catch (...) {
            // The list shows what is stored all the same.
        }
        // Listed after the reconciling, so changes that it made to the store are already in the
        // result.
        QCoro::Task<std::vector<link::Peer>> listing = peers->all();
        co_return co_await std::move(listing);
    };
    in.links = container.read(peerLinkStatusesProvider);
    in.media = container.read(mediaSyncStatusProvider);
    in.readHistory = [root]() -> QCoro::Task<std::vector<HistoryEvent>> {
        // Drops the cached history first; without this, the future below could hand back the
        // events of an earlier visit.
        held(root).invalidate(connectionHistoryProvider);
        QCoro::Task<std::shared_ptr<std::vector<HistoryEvent>>> reading = held(root).future(connectionHistoryProvider);
        std::shared_ptr<std::vector<HistoryEvent>> events = co_await std::move(reading);
        // Copies the events, since the shared vector also belongs to the provider.
        co_return std::vector<HistoryEvent>(*events);
    };
    in.clock = container.read(clockProvider);
    in.syncNow = [autoSync]() -> QCoro::Task<void> {
        QCoro::Task<> syncing = autoSync->syncNow();
        co_await std::move(syncing);
    };
    in.openHistory = [root](QWidget* anchor) {
        PageNavigator* navigator = PageNavigator::of(anchor);
        if (!root || !navigator) return;
        // Detached, so this returns at once while the page is open; addDevice below instead
        // finishes only when its push does, which lets the caller act afterwards.
        detach(anchor, navigator->push<bool>(makeHistoryScreen(*root)));
    };
    in.addDevice = [root](QWidget* anchor) -> QCoro::Task<void> {
        PageNavigator* navigator = PageNavigator::of(anchor);
        if (!root || !navigator) co_return;
        QCoro::Task<std::optional<bool>> adding = navigator->push<bool>(makeAddDeviceScreen(*root));
        co_await std::move(adding);
    };

    // Refers into the inputs, so all the steps have to be set before these are moved into the
    // screen at the end.
    DeviceRemoval::Steps& steps = in.removal;
    // Asks the session at each call, so a vault locked in the meantime counts as closed; a
    // vanished container does too.
    steps.hasSession = [root] { return root && root->read(sessionProvider)->isOpen(); };
    steps.hasRemovalPassword = [root]() -> QCoro::Task<bool> {
        QCoro::Task<std::shared_ptr<MembershipService>> getting = held(root).future(membershipServiceProvider);
        std::shared_ptr<MembershipService> membership = co_await std::move(getting);
        co_return membership->hasRemovalPassword();
    };
    steps.verifyPassword = [root](crypto::PasswordSecret password) -> QCoro::Task<bool> {
        QCoro::Task<std::shared_ptr<MembershipService>> getting = held(root).future(membershipServiceProvider);
        std::shared_ptr<MembershipService> membership = co_await std::move(getting);
        QCoro::Task<bool> verifying = membership->verifyRemovalPassword(std::move(password));
        co_return co_await std::move(verifying);
    };
    steps.removeFromAccount = [root](link::Peer peer) -> QCoro::Task<void> {
        QCoro::Task<std::shared_ptr<MembershipService>> getting = held(root).future(membershipServiceProvider);
        std::shared_ptr<MembershipService> membership = co_await std::move(getting);
        // Read after the wait for the membership service, so a vault locked during that wait is
        // noticed. The shared pointer then keeps the session alive through the removal, even if
        // the holder lets go of it.
        std::shared_ptr<const crypto::VaultSession> session = held(root).read(sessionProvider)->state();
        if (!session) throw std::runtime_error("the vault is locked");
        membership->remove(*session, peer.exchangeKey, peer.publicKey);
    };
    steps.notifyRemoved = [autoSync](Bytes key) -> QCoro::Task<void> {
        QCoro::Task<> notifying = autoSync->notifyRemoved(std::move(key));
        co_await std::move(notifying);
    };
    steps.forgetPeer = [root](Bytes key) -> QCoro::Task<void> {
        QCoro::Task<std::shared_ptr<link::PeerStore>> getting = held(root).future(peerStoreProvider);
        std::shared_ptr<link::PeerStore> peers = co_await std::move(getting);
        QCoro::Task<void> forgetting = peers->forget(std::move(key));
        co_await std::move(forgetting);
    };
    // The stop is awaited to its end before the start, so the two do not overlap. If stopping
    // throws, the start is not reached and the caller gets the exception.
    steps.restartSync = [autoSync]() -> QCoro::Task<void> {
        QCoro::Task<> stopping = autoSync->stop();
        co_await std::move(stopping);
        QCoro::Task<> starting = autoSync->start();
        co_await std::move(starting);
    };
    return new DevicesScreen(std::move(in));
}

}  // namespace ostrel
