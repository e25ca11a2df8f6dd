#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "link/lan/lan_service_directory.h"
#include "link/lan/txt_record.h"
#include "link/transport/discovered_peer.h"

namespace ostrel::link {

// Only devices of this account tag are listed, when one is given.
struct LanDiscoveryOptions {
    std::optional<std::string> accountTag;
    std::string serviceType = "_ostrel._tcp";
};

// Publishes this device as a DNS-SD service through the system's DNS-SD (Avahi's daemon on
// Linux, see LanServiceDirectory) and lists the other devices that publish the same
// service type. It runs on the Qt event loop (no thread).
class LanDiscovery : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kDefaultServiceType = "_ostrel._tcp";
    static constexpr const char* kVersion = "1";

    using Options = LanDiscoveryOptions;

    LanDiscovery(std::string displayName, std::string fingerprint, Options options = {}, QObject* parent = nullptr);
    ~LanDiscovery() override;

    // Registers this device under its display name on the given port, once; later calls
    // do nothing. A name another device holds is replaced by the system's next alternative
    // ("Name #2"). Fails with LinkError when the system's DNS-SD cannot be reached or refuses.
    QCoro::Task<void> advertise(int port);
    // Starts browsing the service type, once. Fails with LinkError like advertise.
    QCoro::Task<void> browse();
    // Ends the registration and browsing, forgets every peer and sends an empty list.
    QCoro::Task<void> stop();
    // stop, and no list is sent any more.
    QCoro::Task<void> dispose();

    std::vector<DiscoveredPeer> peers() const;
    const std::string& serviceType() const { return m_options.serviceType; }
    // The name the registration holds now (after collisions), empty while unregistered.
    std::string registeredName() const;
    bool isAdvertising() const;
    bool isBrowsing() const;

    // What browsing feeds in; public so the rules can be exercised without a daemon.
    void serviceResolved(const DnsSdService& service);
    void serviceLost(const std::string& name);

    // Lower ranks are dialled first: ordinary addresses, then 172.*, then IPv6, then
    // link-local ones.
    static int addressRank(const std::string& address);
    // Non-empty addresses by rank; equal ranks keep their order.
    static std::vector<std::string> rankAddresses(const std::vector<std::string>& addresses);

signals:
    void peersChanged(const std::vector<ostrel::link::DiscoveredPeer>& peers);

private:
    LanServiceDirectory& directory();
    void emitList();

    std::string m_displayName;
    std::string m_fingerprint;
    Options m_options;
    bool m_advertised = false;
    // In order of first insertion.
    std::vector<std::pair<std::string, DiscoveredPeer>> m_peers;
    bool m_disposed = false;
    std::unique_ptr<LanServiceDirectory> m_directory;
};

}  // namespace ostrel::link
