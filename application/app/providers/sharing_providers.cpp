// The composition root's sharing: the sharing holder over the program's own services.
#include "application/app/providers/sharing_providers.h"

#include <QPointer>

#include "application/app/providers/container_access.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/data/history/history_recorder.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/services/ble_gateway.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "link/ble/ble_gateway.h"
#include "link/lan/lan_discovery.h"
#include "link/lan/lan_rendezvous.h"

namespace ostrel {

namespace {

// Answers the sharing controller's requests from the container. Services are looked up at each
// call and not stored, so a rebuilt repository or gateway is picked up without a new controller.
// Where a method can return null, it does so once the container is gone, and the controller must
// expect that.
class ShellSharingServices final : public SharingServices, private ContainerAccess {
public:
    explicit ShellSharingServices(ProviderContainer& container) : ContainerAccess(container) {}

    std::shared_ptr<crypto::CryptoBackend> backend() override { return container().read(cryptoBackendProvider); }
    QCoro::Task<bool> discoverable() override {
        co_return container().read(settingsProvider)->valueOrDefaults().discoverable;
    }
    // The provider hands out a mutable identity; the conversion lets sharing see it only as const.
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() override {
        QCoro::Task<std::shared_ptr<link::DeviceIdentity>> getting = container().future(deviceIdentityProvider);
        std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
        co_return identity;
    }
    std::shared_ptr<const crypto::VaultSession> session() override {
        if (!m_container) return nullptr;
        return m_container->read(sessionProvider)->state();
    }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override { return get(vaultRepositoryProvider); }
    // The tree stays owned by the container; the caller must not delete it or hold on to it.
    VaultTree* vaultTree() override {
        if (!m_container) return nullptr;
        return m_container->read(vaultTreeProvider).get();
    }
    QCoro::Task<std::shared_ptr<MediaRepository>> mediaRepository() override { return get(mediaRepositoryProvider); }
    // Returns before the event is stored: the work is detached and may finish later, and the
    // caller never learns of a failure.
    void recordHistory(HistoryKind kind, std::string peerName, std::string detail) override {
        // The coroutine takes its data as parameters, not captures. Parameters are copied into its
        // frame, while captures would stay in this local closure, which is destroyed when
        // recordHistory returns with the coroutine possibly still suspended.
        auto recording = [](QPointer<ProviderContainer> container, HistoryKind kind, std::string peerName,
                            std::string detail) -> QCoro::Task<void> {
            try {
                if (!container) co_return;
                QCoro::Task<std::shared_ptr<HistoryRecorder>> getting = container->future(historyRecorderProvider);
                std::shared_ptr<HistoryRecorder> recorder = co_await std::move(getting);
                recorder->record(kind, HistoryRecorder::Details{.detail = detail, .peerName = peerName});
                // Checked again because the container may have gone during the await. The
                // invalidation makes an open history list load the new event.
                if (container) container->invalidate(connectionHistoryProvider);
            } catch (...) {
                // The history is a convenience; a share never fails for it.
            }
        };
        detach(m_container.data(), recording(m_container, kind, std::move(peerName), std::move(detail)));
    }
    // Comes from this object's own SystemClock and does not go through clockProvider.
    std::int64_t nowMs() override { return m_clock.nowMs(); }

    // The provider holds a pointer to a function object, hence the dereference before the call.
    // Reading it at each call lets a replaced factory take effect for the next rendezvous.
    std::unique_ptr<link::Rendezvous> makeRendezvous(const link::RendezvousOptions& options) override {
        return (*container().read(sharingRendezvousFactoryProvider))(options);
    }
    // The same object as bleGateway(), seen through its base type, and so null under the same
    // conditions.
    link::PurposeGateway* purposeGateway() override { return bleGateway(); }
    // Two types share this name: the handle gives the application's service, and links() gives the
    // link layer's gateway that sharing works with.
    link::BleGateway* bleGateway() override {
        if (!m_container) return nullptr;
        return m_container->read(bleGatewayProvider)->links();
    }
    std::unique_ptr<link::LanDiscovery> makeLanDiscovery(std::string displayName, std::string fingerprint) override {
        return std::make_unique<link::LanDiscovery>(std::move(displayName), std::move(fingerprint));
    }
    // The radio's roles belong to the gateway, which does not lend them out: the send
    // sheet lists LAN devices and the QR receive runs over the LAN.
    link::BleCentralManager* bleCentral() override { return nullptr; }
    link::BlePeripheralManager* blePeripheral() override { return nullptr; }

private:
    SystemClock m_clock;
};

}  // namespace

// Watches nothing, so invalidating the repository or the session does not rebuild the controller
// and lose the state of a running share.
const Provider<SharingController> sharingControllerProvider(
    "sharingControllerProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        return std::make_shared<SharingController>(std::make_shared<ShellSharingServices>(ref.container()));
    });

const Provider<link::RendezvousFactory> sharingRendezvousFactoryProvider(
    "sharingRendezvousFactoryProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<link::RendezvousFactory>(link::platformRendezvousFactory); });

// Hands out the controller under its interface. Both pointers share one object, so a presence
// started through this handle is the one the sharing screens see.
const Provider<Sharing> sharingProvider(
    "sharingProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> std::shared_ptr<Sharing> {
        return ref.read(sharingControllerProvider);
    });

}  // namespace ostrel
