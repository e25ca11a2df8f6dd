#pragma once

#include <map>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "link/ble/ble_ids.h"
#include "link/ble/ble_platform.h"
#include "link/rendezvous/delay.h"

namespace ostrel::link {

// One device a scan saw.
struct BleDiscovery {
    // The latest non-empty advertised name, else the last one this scan learned, else
    // "Nearby device".
    std::string name;
    // The platform's id of the device, used to connect.
    std::string peripheral;
    int rssi = 0;
    bool operator==(const BleDiscovery&) const = default;
};

// Lists the nearby devices that advertise one service, in order of first sighting.
class BleScanner : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kUnnamed = "Nearby device";

    explicit BleScanner(BleCentralManager& central, Delay delay = realDelay(), QObject* parent = nullptr);
    ~BleScanner() override;

    // Waits for the radio (failing as waitForRadio does, and then staying idle) and
    // starts discovery; does nothing while scanning.
    QCoro::Task<void> start(std::string serviceUuid = BleIds::service);
    // Stops discovery and forgets every device seen; emits nothing.
    QCoro::Task<void> stop();
    // Stops, and emits nothing more.
    QCoro::Task<void> dispose();

    bool isScanning() const { return static_cast<bool>(m_subscription); }
    const std::vector<BleDiscovery>& discoveries() const { return m_list; }
    BleCentralManager& central() const { return m_central; }

signals:
    // The whole list after every sighting of a matching device.
    void peers(const std::vector<ostrel::link::BleDiscovery>& devices);

private:
    void onSeen(const BleAdvertisementEvent& event);

    BleCentralManager& m_central;
    Delay m_delay;
    std::string m_service;
    QMetaObject::Connection m_subscription;
    bool m_discovering = false;  // this scanner holds one start of the shared discovery
    bool m_disposed = false;
    std::vector<BleDiscovery> m_list;
    std::map<std::string, std::size_t> m_index;
};

}  // namespace ostrel::link
