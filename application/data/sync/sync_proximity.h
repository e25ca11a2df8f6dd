#pragma once

#include <string>

#include <QObject>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

namespace ostrel {

// A proximity beacon another device advertises over Bluetooth LE.
struct ProximitySighting {
    std::string fingerprint;
    bool canHost = false;
    // It carries hotspot credentials: it serves a bring-up already under way.
    bool carriesCredentials = false;
};

enum class HotspotRole { host, joined, failed };

// The short-range beacon and the Wi-Fi hotspot it can raise between two devices that see
// each other only over Bluetooth. Where the platform has neither, nothing is made and the
// sync engine runs without it.
class SyncProximity : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Advertises this device's beacon (its fingerprint and whether it can host).
    virtual QCoro::Task<void> start(std::string ownFingerprint) = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<bool> canHost() = 0;
    // Decides with the sighted device who hosts, and hosts or joins.
    virtual QCoro::Task<HotspotRole> bringUp(ProximitySighting sighting) = 0;
    // Hosts the account's hotspot and advertises its credentials.
    virtual QCoro::Task<HotspotRole> host() = 0;
    virtual QCoro::Task<void> stopHosting() = 0;

signals:
    void sighted(const ostrel::ProximitySighting& sighting);
};

}  // namespace ostrel
