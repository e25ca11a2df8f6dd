#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <qcoro/qcorotask.h>

#include "crypto/primitives/bytes.h"
#include "link/json_fields.h"
#include "link/transport/discovered_peer.h"

namespace ostrel::link {

// The peers a beacon has heard for one service type. It carries the complete list every
// time the list changes or is refreshed; it lives as long as the beacon.
class LanBeaconStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void peers(const std::vector<ostrel::link::DiscoveredPeer>& peers);
};

// What the beacon says about this device for one service type.
struct LanAdvertisement {
    std::string displayName;
    std::string fingerprint;
    std::string serviceType;
    int servicePort = 0;
    std::optional<std::string> accountTag;
};

// Finds devices of the same person on the local network where multicast DNS is blocked:
// it announces every advertisement by UDP multicast, probes every address of the local
// /24 networks by UDP, and exchanges registrations over TCP with the same addresses, so
// that any one working path is enough. Per service type it keeps the peers heard in the
// last 15 s.
//
// Everything that touches the network is configurable (ports, the multicast group, the
// local addresses) and so is the clock, so that tests run it on loopback or inside
// network namespaces of their own and never wait real seconds.
class LanBeacon : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kUdpPort = 53318;
    static constexpr quint16 kRegistrationPort = 53319;
    static constexpr const char* kMulticastGroup = "224.0.0.171";
    // Ways (address and port) kept per announced fingerprint and service type.
    static constexpr std::size_t kMaxWaysPerDevice = 4;

    // A datagram longer than this is no beacon message and is dropped before parsing.
    static constexpr std::size_t kMaxDatagramBytes = 8 * 1024;
    // The longest registration line read from a peer, line feed included; a peer that
    // sends more is cut off.
    static constexpr std::size_t kMaxRegistrationLineBytes = 16 * 1024;

    struct Config {
        quint16 udpPort = kUdpPort;
        quint16 registrationPort = kRegistrationPort;
        // Absent: no announces (tests on a machine's own loopback never multicast).
        std::optional<QHostAddress> multicastGroup = QHostAddress(QString::fromLatin1(kMulticastGroup));
        // The addresses whose /24 networks are swept; by default those of every interface
        // but loopback and link-local ones.
        std::function<std::vector<QHostAddress>()> localAddresses;
        // Milliseconds; by default the system's steady clock.
        std::function<std::int64_t()> now;
        // False: the periodic timers are never started and tests call announce(),
        // udpSweep(), tcpSweep() and prune() themselves.
        bool runTimers = true;
        std::chrono::milliseconds announcePeriod{3'000};
        std::chrono::milliseconds udpSweepPeriod{4'000};
        std::chrono::milliseconds tcpSweepPeriod{15'000};
        std::chrono::milliseconds prunePeriod{5'000};
        std::chrono::milliseconds seenWindow{15'000};
        std::chrono::milliseconds registrationConnectTimeout{500};
        std::chrono::milliseconds registrationReplyTimeout{600};
        // How long a client of the registration server may take to send its line.
        std::chrono::milliseconds registrationServeTimeout{2'000};
        int tcpSweepBatch = 16;
        int udpSweepPacingEvery = 12;
        std::chrono::milliseconds udpSweepPause{6};
    };

    // A beacon that touches loopback alone: ephemeral ports, no multicast, no sweeps and
    // no timers (callers run each job themselves).
    static Config loopbackOnly();

    explicit LanBeacon(Config config, QObject* parent = nullptr);
    LanBeacon() : LanBeacon(Config{}) {}
    ~LanBeacon() override;

    // The one instance of the process, made on first use.
    static LanBeacon& shared();

    // Records the advertisement of its service type for the joining owner, brings the
    // sockets and timers up, and returns the service type's stream; the current list is
    // sent on it once, right after the caller's turn of the event loop.
    //
    // Several owners may join one service type (two rendezvous of it in one process):
    // the latest join's advertisement is the one sent, each owner's leave drops only its
    // own join, and the type's advertisement and peers go with the last owner.
    LanBeaconStream* join(LanAdvertisement advertisement, const void* owner = nullptr);
    // Drops the owner's join of the service type. When no join of it remains, drops the
    // type's peers and sends its empty list; the periodic sends stop with the last
    // advertisement.
    void leave(const std::string& serviceType, const void* owner = nullptr);

    std::vector<DiscoveredPeer> peers(const std::string& serviceType) const;
    bool isAdvertising() const { return !m_advertisements.empty(); }
    // The bound ports (0 while unbound): useful when the configuration asks for port 0.
    quint16 udpPort() const;
    quint16 registrationPort() const;
    bool isPruning() const { return m_pruneTimer.isActive(); }

    // One round of each periodic job; the timers call these.
    void announce();
    QCoro::Task<void> udpSweep();
    QCoro::Task<void> tcpSweep();
    void prune();

    // Applies the receiving rules to one datagram from source:port.
    void receiveDatagram(ByteView bytes, const QHostAddress& source, quint16 sourcePort);
    // Applies the registration rules to one line (without its line feed) from host.
    void ingestRegistrationLine(ByteView line, const std::string& host);
    // This device's registration line, line feed included.
    QByteArray registrationLine() const;

    // The hosts of the /24 network of each IPv4 address, ascending, without the
    // address itself; anything that is not dotted IPv4 is skipped.
    static std::vector<QHostAddress> sweepTargets(const std::vector<QHostAddress>& localAddresses);
    // The addresses of the machine's interfaces, without loopback and link-local ones.
    static std::vector<QHostAddress> interfaceAddresses();

private:
    struct Seen {
        std::string key;
        DiscoveredPeer peer;
        std::int64_t lastHeardMs = 0;
    };

    void bindUdp();
    void bindSweepUdp();
    void readDatagrams(QUdpSocket* socket);
    // The addresses of devices heard or probing here lately: they are asked first, through
    // the socket that answers, never behind a sweep's probes to empty addresses.
    std::set<std::string> liveHosts() const;
    void rememberProber(const std::string& host);
    void bindRegistrationServer();
    void startTimers();
    void refreshAdvertisements();
    void serveRegistration(QTcpSocket* socket);
    QCoro::Task<void> exchangeRegistration(QHostAddress host);
    // The service type and peer a service message or registration element describes,
    // or nothing when it breaks a rule (not ours, our own, another account, no port).
    std::optional<std::pair<std::string, DiscoveredPeer>> acceptService(const JsonTree& service,
                                                                        const std::string& host) const;
    void record(const std::string& serviceType, DiscoveredPeer peer);
    void emitList(const std::string& serviceType);
    void scheduleEmit(const std::string& serviceType);
    const LanAdvertisement* advertisementFor(const std::string& serviceType) const;
    bool isOwnFingerprint(const std::string& fingerprint) const;
    QByteArray serviceMessage(const LanAdvertisement& advertisement) const;
    std::int64_t nowMs() const;
    std::vector<QHostAddress> localAddresses() const;

    Config m_config;
    std::unique_ptr<QUdpSocket> m_udp;
    // Sweep probes leave through a socket of their own: a probe to an address nobody holds
    // waits seconds for address resolution in the kernel, counted against its socket's
    // send buffer, and a sweep of a quiet /24 fills that buffer; announces and answers on
    // the beacon's own socket would then be refused.
    std::unique_ptr<QUdpSocket> m_sweepUdp;
    // Hosts whose probes arrived lately (host → when), a bounded number.
    std::map<std::string, std::int64_t> m_probers;
    static constexpr std::size_t kMaxProbers = 64;
    std::unique_ptr<QTcpServer> m_server;
    QTimer m_announceTimer;
    QTimer m_udpSweepTimer;
    QTimer m_tcpSweepTimer;
    QTimer m_pruneTimer;
    bool m_tcpSweepRunning = false;
    struct Join {
        const void* owner = nullptr;
        LanAdvertisement advertisement;
    };
    // Every owner's join, oldest first.
    std::vector<Join> m_joins;
    // One per service type (its latest join), in the order the service types were first
    // joined; the first one's fingerprint goes into probes.
    std::vector<LanAdvertisement> m_advertisements;
    std::map<std::string, LanBeaconStream*> m_streams;
    std::vector<Seen> m_seen;
    // Guards the coroutines that outlive a turn of the event loop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace ostrel::link
