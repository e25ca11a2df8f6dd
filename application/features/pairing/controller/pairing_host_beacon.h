#pragma once

#include <memory>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_services.h"
#include "link/hotspot_credentials.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}  // namespace crypto

// Credentials for a pairing hotspot: the fixed network name and a passphrase drawn afresh.
link::HotspotCredentials freshPairingHotspotCredentials(crypto::CryptoBackend& backend);

// Where there is no LAN, an adding device raises the pairing hotspot and announces it,
// with this device's fingerprint, over the short-range carrier, so a new device can find
// its way in. Only a vault opened with the master password raises one.
class PairingHostBeacon {
public:
    explicit PairingHostBeacon(PairingServices& services) : m_services(services) {}
    ~PairingHostBeacon() { *m_alive = false; }
    PairingHostBeacon(const PairingHostBeacon&) = delete;
    PairingHostBeacon& operator=(const PairingHostBeacon&) = delete;

    // Raises the hotspot and its announcement; nothing while one is up or coming up.
    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    // The controller is going away: nothing starts any more, and a hotspot still coming
    // up is taken down as soon as it is.
    void dispose() { m_disposed = true; }

private:
    PairingServices& m_services;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_disposed = false;
    bool m_starting = false;
    std::unique_ptr<PairingHotspot> m_hotspot;
    std::unique_ptr<HostProximity> m_proximity;
};

}  // namespace ostrel
