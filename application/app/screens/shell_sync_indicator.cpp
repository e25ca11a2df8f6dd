/*
 * Joins the sync engine's status and the list of paired devices into one indicator with a single
 * listener. The status is read straight from its holder on each call, but the peers come from a
 * store that has to be waited for, so only a cached flag is kept. Each status change starts a new
 * look at the peers and calls the listener at once; the listener is called again if the flag then
 * turns out to have changed.
 */
#include "application/app/screens/shell_sync_indicator.h"

#include <QObject>
#include <QPointer>

#include "application/app/providers/providers.h"
#include "application/app/providers/sync_providers.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/data/sync/connectivity_watch.h"
#include "application/features/sync/controller/sync_status_holders.h"
#include "application/services/auto_sync.h"
#include "application/services/sync_indicator.h"
#include "link/peer_store.h"

namespace ostrel {

namespace {

class ShellSyncIndicator final : public QObject, public SyncIndicator {
public:
    explicit ShellSyncIndicator(ProviderContainer& container)
        : m_container(&container),
          m_status(container.read(syncStatusIndicatorProvider)),
          m_sync(container.read(autoSyncProvider)) {
        connect(m_status.get(), &SyncStatusIndicator::changed, this, [this] {
            refreshLinked();
            if (m_listener) m_listener();
        });
        // Starts the first look at the peers; until it finishes, hasLinkedDevices() answers false.
        refreshLinked();
    }

    SyncStatus status() const override {
        const SyncEngineStatus& engine = m_status->state();
        return SyncStatus{engine.connected, engine.lastSyncedMs, engine.syncing};
    }
    bool hasLinkedDevices() const override { return m_linked; }
    // Replaces the listener set before and does not call the new one, so the caller reads the
    // current values itself.
    void setListener(std::function<void()> changed) override { m_listener = std::move(changed); }
    QCoro::Task<bool> reachable() override { co_return !InterfaceConnectivityWatch::currentKinds().empty(); }
    QCoro::Task<> syncNow() override {
        // A local share keeps the sync service alive until the run ends, even if the indicator is
        // destroyed first.
        std::shared_ptr<AutoSync> sync = m_sync;
        QCoro::Task<> running = sync->syncNow();
        co_await std::move(running);
    }

private:
    void refreshLinked() {
        QPointer<ShellSyncIndicator> self(this);
        QPointer<ProviderContainer> container = m_container;
        // The pointers are parameters, not captures, because the closure is gone when
        // refreshLinked() returns while the coroutine may still be waiting.
        auto reading = [](QPointer<ShellSyncIndicator> self, QPointer<ProviderContainer> container) -> QCoro::Task<void> {
            if (!container) co_return;
            QCoro::Task<std::shared_ptr<link::PeerStore>> getting = container->future(peerStoreProvider);
            std::shared_ptr<link::PeerStore> peers = co_await std::move(getting);
            QCoro::Task<std::vector<link::Peer>> listing = peers->all();
            const std::vector<link::Peer> all = co_await std::move(listing);
            if (!self) co_return;
            const bool linked = !all.empty();
            // Only a flip is announced: going from no peers to one calls the listener, going from
            // one to two leaves the flag true and stays quiet.
            if (linked != self->m_linked) {
                self->m_linked = linked;
                if (self->m_listener) self->m_listener();
            }
        };
        detach(this, reading(self, container));
    }

    QPointer<ProviderContainer> m_container;
    std::shared_ptr<SyncStatusIndicator> m_status;
    std::shared_ptr<AutoSync> m_sync;
    std::function<void()> m_listener;
    bool m_linked = false;
};

}  // namespace

std::shared_ptr<SyncIndicator> makeShellSyncIndicator(ProviderContainer& container) {
    return std::make_shared<ShellSyncIndicator>(container);
}

}  // namespace ostrel
