#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QMetaObject>

#include "link/lan/lan_beacon.h"
#include "link/lan/lan_discovery.h"
#include "link/rendezvous/delay.h"
#include "link/rendezvous/rendezvous.h"
#include "link/transport/lan_listener.h"

namespace ostrel::link {

// The rendezvous of this system: a TCP listener, a DNS-SD discovery of the service type
// and the shared LAN beacon, whose two peer lists it merges.
class LanRendezvous final : public Rendezvous {
    Q_OBJECT
public:
    using ListenerBinder = std::function<QCoro::Task<std::unique_ptr<LanListener>>()>;

    struct Config {
        // The beacon to join; the process's shared one when absent.
        LanBeacon* beacon = nullptr;
        // False: no DNS-SD at all (tests outside a namespace of their own must not
        // advertise through the machine's daemon).
        bool dnsSd = true;
        int listenerAttempts = 3;
        std::chrono::milliseconds listenerRetryPause{400};
        std::chrono::milliseconds dialTimeout{10'000};
        // How the pauses between bind attempts are waited; real timers by default.
        Delay delay;
        // Binds a listener; LanListener::bind by default.
        ListenerBinder bindListener;
    };

    LanRendezvous(RendezvousOptions options, Config config, QObject* parent = nullptr);
    explicit LanRendezvous(RendezvousOptions options) : LanRendezvous(std::move(options), Config{}) {}
    ~LanRendezvous() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    bool isStarted() const override { return m_started; }
    // Tries every way the two paths know to the peer (each announcement's own hosts and
    // port), the one that last proved to be the peer first, then in list order, and those
    // that failed to prove it last.
    QCoro::Task<std::unique_ptr<MessageChannel>> dial(RendezvousPeer peer) override;
    std::vector<RendezvousPeer> peers() const override;
    void reportDial(const RendezvousPeer& peer, bool authenticated) override;

    // The bound listener's port, 0 while there is none.
    int port() const;
    const RendezvousOptions& options() const { return m_options; }
    LanDiscovery* discovery() const { return m_discovery.get(); }

    // Where the two discovery paths report; recomputes the merged list.
    void setDnsSdPeers(std::vector<DiscoveredPeer> peers);
    void setBeaconPeers(std::vector<DiscoveredPeer> peers);
    // The merged peers behind the published list, in order.
    std::vector<DiscoveredPeer> mergedPeers() const;

    // The merged list of the two paths: DNS-SD first, so that its ranked addresses are
    // tried before the beacon's; entries of one fingerprint (or one host:port) become one.
    static std::vector<DiscoveredPeer> merge(const std::vector<DiscoveredPeer>& dnsSd,
                                             const std::vector<DiscoveredPeer>& beacon);
    static std::string idOf(const DiscoveredPeer& peer);
    // The ways to one peer, in the order dial tries them.
    std::vector<DiscoveredPeer> dialOrder(const std::string& id) const;

private:
    void recompute();
    void accept(SocketChannel* channel);
    LanBeacon& beacon() const;

    RendezvousOptions m_options;
    Config m_config;
    std::unique_ptr<LanListener> m_listener;
    std::unique_ptr<LanDiscovery> m_discovery;
    bool m_joinedBeacon = false;
    std::vector<DiscoveredPeer> m_dnsSdPeers;
    std::vector<DiscoveredPeer> m_beaconPeers;
    std::vector<QMetaObject::Connection> m_subscriptions;
    std::vector<DiscoveredPeer> m_merged;
    // Per peer id: the way the last dial took, the way that last proved to be the peer,
    // and the ways that did not (an announcement anyone could have sent).
    std::map<std::string, DiscoveredPeer> m_lastDialled;
    std::map<std::string, DiscoveredPeer> m_proven;
    std::map<std::string, std::vector<DiscoveredPeer>> m_unproven;
    // Where peers of this service type proved themselves, kept across rendezvous.
    std::shared_ptr<KnownAddresses> m_known;
    bool m_started = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The factory of this system: a new, stopped LanRendezvous.
std::unique_ptr<Rendezvous> platformRendezvousFactory(const RendezvousOptions& options);

}  // namespace ostrel::link
