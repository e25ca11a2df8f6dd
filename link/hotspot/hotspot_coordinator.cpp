/*
 * Decides which of two nearby devices hosts the account's hotspot and carries out this device's
 * part. The host starts the hotspot and then advertises its credentials in a beacon; the other
 * device waits for that beacon and joins. Both derive the credentials from the same account bytes,
 * which is how the joining side recognises the right ones.
 */
#include "link/hotspot/hotspot_coordinator.h"

#include <QObject>

#include "common/completer.h"
#include "link/ble/ble_radio.h"

namespace ostrel::link {

HotspotCoordinator::HotspotCoordinator(PlatformHotspot& hotspot, std::string fingerprint, Bytes accountBytes,
                                       crypto::CryptoBackend& backend, Delay delay,
                                       std::chrono::milliseconds credentialsWait)
    : m_hotspot(hotspot),
      m_fingerprint(std::move(fingerprint)),
      m_account(std::move(accountBytes)),
      m_backend(backend),
      m_delay(std::move(delay)),
      m_wait(credentialsWait) {}

QCoro::Task<HotspotRole> HotspotCoordinator::bringUp(BleProximityChannel& channel, const ProximityBeacon& peer) {
    auto asking = m_hotspot.canHost();
    const bool ownCanHost = co_await asking;
    if (!ownCanHost && !peer.canHost) co_return HotspotRole::failed;
    if (shouldHost(m_fingerprint, peer.fingerprint, ownCanHost, peer.canHost)) {
        auto hosting = host(channel);
        co_return co_await hosting;
    }
    // Only the account's own hotspot is joined, whatever a beacon offers.
    const HotspotCredentials expected = HotspotCredentials::forAccount(m_account, m_backend);
    auto found = std::make_shared<std::optional<HotspotCredentials>>();
    Completer<bool> arrived;
    // Declared after expected, which the handler holds by reference, so the connection is gone
    // before that object is destroyed.
    QObject context;
    QObject::connect(&channel, &BleProximityChannel::beaconSeen, &context,
                     [found, arrived, &expected, fingerprint = peer.fingerprint](const ProximityBeacon& b) mutable {
                         // Beacons repeat and come from other devices too: only one from this peer
                         // with exactly the expected credentials ends the wait, and the first
                         // match is kept.
                         if (b.fingerprint != fingerprint || !b.credentials || !(*b.credentials == expected)) return;
                         if (!found->has_value()) *found = b.credentials->clone();
                         arrived.complete(true);
                     });
    completeAfter(m_delay, m_wait, arrived);
    const bool inTime = co_await arrived;
    if (!inTime || !found->has_value()) co_return HotspotRole::failed;
    auto joining = joinWith(**found);
    co_return co_await joining;
}

QCoro::Task<HotspotRole> HotspotCoordinator::host(BleProximityChannel& channel) {
    const HotspotCredentials wanted = HotspotCredentials::forAccount(m_account, m_backend);
    auto hosting = m_hotspot.host(wanted);
    HotspotCredentials used = co_await hosting;
    // The beacon carries the credentials the platform returned, not the wanted ones, and goes out
    // only once hosting has succeeded.
    const ProximityBeacon announced = ProximityBeacon{m_fingerprint, true, std::nullopt, false}.withCredentials(std::move(used));
    auto advertising = channel.advertise(announced);
    co_await advertising;
    co_return HotspotRole::host;
}

// A join that throws counts the same as one that is refused, unlike a failure in host, which
// reaches the caller.
QCoro::Task<HotspotRole> HotspotCoordinator::joinWith(const HotspotCredentials& credentials) {
    try {
        auto joining = m_hotspot.join(credentials);
        const bool joined = co_await joining;
        co_return joined ? HotspotRole::joined : HotspotRole::failed;
    } catch (const std::exception&) {
        co_return HotspotRole::failed;
    }
}

}  // namespace ostrel::link
