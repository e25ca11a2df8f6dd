#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/secure_bytes.h"
#include "link/ble/ble_platform.h"
#include "link/ble/proximity_beacon.h"
#include "link/rendezvous/delay.h"

namespace ostrel::link {

// The key that seals the hotspot credentials a device serves, derived from bytes every
// device of the account holds alike: only the account's own devices can read them, and
// credentials that do not open under it are not the account's.
crypto::SecureBytes proximityCredentialsKey(ByteView accountBytes, crypto::CryptoBackend& backend);

// Announces this device's proximity beacon, lists the beacons of devices nearby, serves
// this device's hotspot credentials over GATT (sealed) and reads other devices' (one at
// a time, once per fingerprint). Made per use and finished by stop.
class BleProximityChannel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectLimit{20'000};
    static constexpr std::chrono::milliseconds kDiscoverLimit{15'000};

    BleProximityChannel(BleCentralManager& central, BlePeripheralManager& peripheral, crypto::CryptoBackend& backend,
                        crypto::SecureBytes credentialsKey, Delay delay = realDelay(), QObject* parent = nullptr);
    ~BleProximityChannel() override;

    // Scans, serves the credentials the beacon carries and advertises it, each as far as
    // the radio allows now. Fails only when the scan is refused.
    QCoro::Task<void> advertise(const ProximityBeacon& beacon);
    // Stops everything; the channel emits nothing afterwards.
    QCoro::Task<void> stop();

    bool isScanning() const { return m_scanning; }
    bool isAdvertising() const { return m_advertising; }
    bool isServing() const { return m_serving; }

signals:
    // Every beacon seen in a scan, and every beacon (with credentials) read over GATT.
    void beaconSeen(const ostrel::link::ProximityBeacon& beacon);

private:
    void onSeen(const BleAdvertisementEvent& event);
    void onRead(const BleReadRequest& request);
    QCoro::Task<void> readCredentials(std::string deviceId, std::string fingerprint);

    BleCentralManager& m_central;
    BlePeripheralManager& m_peripheral;
    crypto::CryptoBackend& m_backend;
    crypto::SecureBytes m_key;
    Delay m_delay;
    QMetaObject::Connection m_discoveries;
    QMetaObject::Connection m_reads;
    bool m_scanning = false;
    bool m_discovering = false;  // this channel holds one start of the shared discovery
    bool m_advertising = false;
    bool m_serving = false;
    bool m_reading = false;
    bool m_finished = false;
    std::optional<Bytes> m_served;
    std::set<std::string> m_read;
    std::set<std::string> m_inFlight;
    // The device the read in flight connects to, until it lets go of it.
    std::optional<std::string> m_reaching;
    bool m_resuming = false;  // the read is starting the scan again
};

}  // namespace ostrel::link
