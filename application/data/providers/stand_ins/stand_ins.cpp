// The background services that run while the vault is unlocked, as small stand-ins
// until their subsystems exist.
#include "application/core/provider_ref.h"
#include "application/data/providers/stand_ins/auto_sync.h"
#include "application/data/providers/stand_ins/ble_gateway.h"
#include "application/data/providers/stand_ins/pairing_beacon.h"
#include "application/data/providers/stand_ins/sharing.h"
#include "application/features/settings/controller/settings.h"

#include <QPointer>

namespace ostrel {

const Provider<BleGateway> bleGatewayProvider("bleGatewayProvider", ProviderLifetime::Kept,
                                              [](ProviderRef& ref) {
                                                  auto gateway = std::make_shared<BleGateway>();
                                                  // The captured pointer keeps the gateway alive until
                                                  // it has stopped. The task need not be awaited:
                                                  // QCoro tasks start at once, and note() never
                                                  // suspends.
                                                  ref.onDispose([gateway] { gateway->stop(); });
                                                  return gateway;
                                              });

const Provider<Sharing> sharingProvider(
    "sharingProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        // The service can outlive the container, so the predicate holds a guarded pointer that
        // turns null with it; the device then counts as not discoverable.
        QPointer<ProviderContainer> container(&ref.container());
        return std::make_shared<Sharing>([container] {
            // The setting is read afresh on each call rather than watched, so changing it does not
            // rebuild the service and lose its running state.
            return container && container->read(settingsProvider)->valueOrDefaults().discoverable;
        });
    });

const Provider<AutoSync> autoSyncProvider("autoSyncProvider", ProviderLifetime::Kept,
                                          [](ProviderRef&) {
                                              return std::make_shared<AutoSync>();
                                          });

const Provider<PairingBeacon> pairingBeaconProvider("pairingBeaconProvider", ProviderLifetime::Kept,
                                                    [](ProviderRef&) {
                                                        return std::make_shared<PairingBeacon>();
                                                    });

StandInService::StandInService(std::string name, Trace trace)
    : m_name(std::move(name)), m_trace(std::move(trace)) {}

// Common step behind the operations: an empty `running` leaves the state as it was, as wake()
// needs. The state changes before the trace is called, so a trace that looks at the service sees
// the new state; AutoSync::wake() reports "autoSync.wake".
QCoro::Task<> StandInService::note(const char* operation, std::optional<bool> running) {
    if (running) m_running = *running;
    if (m_trace) m_trace(m_name + "." + operation);
    co_return;
}

QCoro::Task<> Sharing::goOnline() {
    bool discoverable = true;
    try {
        // Without a predicate the service counts as discoverable.
        discoverable = !m_discoverable || m_discoverable();
    } catch (...) {
        discoverable = false;  // going online never fails its caller
    }
    // When not discoverable the call is still traced, but the running state is left untouched
    // rather than set to false.
    return note("goOnline", discoverable ? std::optional<bool>(true) : std::nullopt);
}

}  // namespace ostrel
