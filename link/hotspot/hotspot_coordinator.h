#pragma once

#include <chrono>
#include <string>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/crypto_backend.h"
#include "link/ble/ble_proximity_channel.h"
#include "link/ble/proximity_beacon.h"
#include "link/hotspot/platform_hotspot.h"
#include "link/rendezvous/delay.h"

namespace ostrel::link {

enum class HotspotRole { host, joined, failed };

// Brings a Wi-Fi hotspot up between this device and a nearby device of the account whose
// proximity beacon it saw: one hosts the account's hotspot and serves its credentials,
// the other reads and joins them. Keeps nothing between calls; the hotspot stays up until
// someone stops the platform's hotspot.
class HotspotCoordinator {
public:
    static constexpr std::chrono::milliseconds kCredentialsWait{20'000};

    HotspotCoordinator(PlatformHotspot& hotspot, std::string fingerprint, Bytes accountBytes,
                       crypto::CryptoBackend& backend, Delay delay = realDelay(),
                       std::chrono::milliseconds credentialsWait = kCredentialsWait);

    // Hosts or joins as shouldHost decides; failed when neither can host, when the peer's
    // credentials (this account's own) do not come within the wait, or when joining fails.
    // A failure to host is passed on.
    QCoro::Task<HotspotRole> bringUp(BleProximityChannel& channel, const ProximityBeacon& peer);
    // Hosts the account's hotspot and announces its credentials on the channel.
    QCoro::Task<HotspotRole> host(BleProximityChannel& channel);
    QCoro::Task<HotspotRole> joinWith(const HotspotCredentials& credentials);

private:
    PlatformHotspot& m_hotspot;
    std::string m_fingerprint;
    Bytes m_account;
    crypto::CryptoBackend& m_backend;
    Delay m_delay;
    std::chrono::milliseconds m_wait;
};

}  // namespace ostrel::link
