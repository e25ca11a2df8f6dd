#pragma once

#include <memory>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/discovery_list.h"

namespace ostrel {

namespace link {
class BleScanner;
class LanDiscovery;
}  // namespace link

class SharingContext;

// The nearby devices the send sheet lists: a LAN discovery and a Bluetooth LE scan,
// merged into the state's peers while the state is discovering.
class SharingDiscovery {
public:
    explicit SharingDiscovery(SharingContext& context) : m_context(context) {}
    ~SharingDiscovery();

    // Lists nearby devices on the LAN and over Bluetooth LE; does nothing while a
    // discovery runs. Fails only when this device's identity cannot be read.
    QCoro::Task<> startDiscovery();
    QCoro::Task<> refreshDiscovery();
    QCoro::Task<> stopDiscovery();

private:
    void startBleScan();
    void onLanPeers(const std::vector<link::DiscoveredPeer>& peers);
    void onBlePeers(const std::vector<link::BleDiscovery>& devices);
    void publishPeers();

    SharingContext& m_context;
    std::shared_ptr<link::LanDiscovery> m_lanDiscovery;
    std::shared_ptr<link::BleScanner> m_bleScanner;
    DiscoveryList m_devices;
    bool m_starting = false;
};

}  // namespace ostrel
