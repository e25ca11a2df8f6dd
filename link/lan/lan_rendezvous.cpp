/*
 * Makes this device reachable on the local network and dials the peers found there. Starting binds
 * a listener first, because both DNS-SD and the beacon announce its port; each then reports a peer
 * list, which is stored separately and merged for publication. Dialling works from the separate
 * lists instead, and reportDial feeds back whether the way just connected proved to be the peer,
 * which changes the next dial order. The coroutines hold a shared alive flag, since the object may
 * be destroyed while they are suspended.
 */
#include "link/lan/lan_rendezvous.h"

#include <algorithm>

#include <QMetaMethod>

#include "link/lan/lan_log.h"
#include "link/link_error.h"
#include "link/transport/connect_to_peer.h"

namespace ostrel::link {

namespace {

QString prefix(const RendezvousOptions& options) {
    return QStringLiteral("rendezvous %1:").arg(QString::fromStdString(options.serviceType));
}

}  // namespace

// The service type is read from m_options because options has been moved from by then; m_options
// is declared before m_known, so it is already filled.
LanRendezvous::LanRendezvous(RendezvousOptions options, Config config, QObject* parent)
    : Rendezvous(parent),
      m_options(std::move(options)),
      m_config(std::move(config)),
      m_known(KnownAddresses::shared(m_options.serviceType)) {
    // Empty functions are replaced here, so start can call both without testing them.
    if (!m_config.delay) m_config.delay = realDelay();
    if (!m_config.bindListener) m_config.bindListener = [] { return LanListener::bind(); };
}

LanRendezvous::~LanRendezvous() {
    *m_alive = false;
    for (const auto& c : m_subscriptions) disconnect(c);
    // The beacon can outlive this object and identifies the member by its address, so a successful
    // join must be matched by a leave.
    if (m_joinedBeacon) beacon().leave(m_options.serviceType, this);
}

LanBeacon& LanRendezvous::beacon() const {
    return m_config.beacon != nullptr ? *m_config.beacon : LanBeacon::shared();
}

int LanRendezvous::port() const {
    return m_listener ? m_listener->port() : 0;
}

QCoro::Task<void> LanRendezvous::start() {
    if (m_started) co_return;
    m_started = true;
    const std::shared_ptr<bool> alive = m_alive;

    std::unique_ptr<LanListener> listener;
    // Pauses come only before retries: with the defaults of 3 attempts and 400 ms, at most 800 ms
    // is spent pausing. An attempt count below 1 binds nothing and ends in the stop branch.
    for (int attempt = 1; attempt <= m_config.listenerAttempts && !listener; ++attempt) {
        if (attempt > 1) {
            auto pause = m_config.delay(m_config.listenerRetryPause);
            co_await pause;
            if (!*alive) co_return;
        }
        try {
            auto binding = m_config.bindListener();
            listener = co_await binding;
        } catch (const std::exception& e) {
            qCDebug(lanLog).noquote() << prefix(m_options) << "listener bind attempt" << attempt << "failed:" << e.what();
        }
        if (!*alive) co_return;
    }
    // Without a listener there is no port to announce. stop also resets m_started, so a later
    // start can try again.
    if (!listener) {
        auto stopping = stop();
        co_await stopping;
        co_return;
    }
    m_listener = std::move(listener);
    // The listener shares the set that dial adds to, so addresses proven by later dials reach it
    // without another call.
    m_listener->setKnownAddresses(m_known);
    m_subscriptions.push_back(
        connect(m_listener.get(), &LanListener::connectionAccepted, this, &LanRendezvous::accept));

    if (m_config.dnsSd) {
        auto discovery = std::make_unique<LanDiscovery>(
            m_options.displayName, m_options.fingerprint,
            LanDiscovery::Options{m_options.accountTag, m_options.serviceType});
        // Connected before browsing begins, so that the first list is not missed.
        m_subscriptions.push_back(connect(discovery.get(), &LanDiscovery::peersChanged, this,
                                          [this](const std::vector<DiscoveredPeer>& p) { setDnsSdPeers(p); }));
        try {
            auto advertising = discovery->advertise(m_listener->port());
            co_await advertising;
            auto browsing = discovery->browse();
            co_await browsing;
            // Kept only once both calls have succeeded; after an exception the local pointer
            // destroys the discovery and m_discovery stays null.
            m_discovery = std::move(discovery);
        } catch (const std::exception& e) {
            qCDebug(lanLog).noquote() << prefix(m_options) << "DNS-SD failed, the beacon still starts:" << e.what();
        }
        if (!*alive) co_return;
    }

    try {
        LanBeaconStream* stream = beacon().join(
            {m_options.displayName, m_options.fingerprint, m_options.serviceType, m_listener->port(),
             m_options.accountTag},
            this);
        // Set only after join has returned: if it throws, no leave is owed.
        m_joinedBeacon = true;
        m_subscriptions.push_back(connect(stream, &LanBeaconStream::peers, this,
                                          [this](const std::vector<DiscoveredPeer>& p) { setBeaconPeers(p); }));
    } catch (const std::exception& e) {
        qCDebug(lanLog).noquote() << prefix(m_options) << "beacon failed:" << e.what();
    }
}

QCoro::Task<void> LanRendezvous::stop() {
    m_started = false;
    // Disconnecting comes first, so that no late list refills the peers and no new connection is
    // accepted during the waits below.
    for (const auto& c : m_subscriptions) disconnect(c);
    m_subscriptions.clear();
    const std::shared_ptr<bool> alive = m_alive;
    if (m_discovery) {
        // Moved into the coroutine so that it lives until dispose has finished, while discovery()
        // already returns null.
        std::unique_ptr<LanDiscovery> discovery = std::move(m_discovery);
        auto stopping = discovery->dispose();
        co_await stopping;
        if (!*alive) co_return;
    }
    if (m_joinedBeacon) {
        beacon().leave(m_options.serviceType, this);
        m_joinedBeacon = false;
    }
    m_dnsSdPeers.clear();
    m_beaconPeers.clear();
    if (m_listener) {
        std::unique_ptr<LanListener> listener = std::move(m_listener);
        auto closing = listener->close();
        co_await closing;
    }
    // The merged list goes last, so peers() keeps answering with the old entries until the
    // listener has closed. No peersChanged is emitted for the clearing.
    if (*alive) m_merged.clear();
}

void LanRendezvous::accept(SocketChannel* channel) {
    if (m_started && isSignalConnected(QMetaMethod::fromSignal(&Rendezvous::incoming))) {
        emit incoming(channel);
        return;
    }
    // Nobody takes it (a rendezvous that only dials): closing tells the dialling device
    // at once instead of leaving it to wait for a handshake.
    channel->close();
    // Deletion waits for the event loop, because the signal that delivered the channel may still
    // be running.
    channel->deleteLater();
}

// Example: the lists give ways A, B and C; C is proven and A has failed. The first pass after the
// proven way adds B, the second adds A, so the order is C, B, A.
std::vector<DiscoveredPeer> LanRendezvous::dialOrder(const std::string& id) const {
    const auto sameWay = [](const DiscoveredPeer& a, const DiscoveredPeer& b) {
        // Hosts are compared in order, so the same addresses ranked differently count as two ways.
        return a.port == b.port && a.hosts == b.hosts;
    };
    const auto holds = [&](const std::vector<DiscoveredPeer>& list, const DiscoveredPeer& way) {
        return std::any_of(list.begin(), list.end(), [&](const DiscoveredPeer& p) { return sameWay(p, way); });
    };
    // Each announcement is its own way: one path's port never goes with the other's hosts.
    std::vector<DiscoveredPeer> ways;
    for (const auto* list : {&m_dnsSdPeers, &m_beaconPeers}) {
        for (const DiscoveredPeer& p : *list) {
            if (idOf(p) == id && !holds(ways, p)) ways.push_back(p);
        }
    }
    // An unlisted peer gets no ways at all, not even its proven one.
    if (ways.empty()) return ways;
    std::vector<DiscoveredPeer> order;
    // The proven way stays first while the peer is listed at all, even when a newer
    // announcement of the same fingerprint names another.
    if (const auto proven = m_proven.find(id); proven != m_proven.end()) order.push_back(proven->second);
    const auto unproven = m_unproven.find(id);
    const auto failed = [&](const DiscoveredPeer& way) {
        return unproven != m_unproven.end() && holds(unproven->second, way);
    };
    for (const DiscoveredPeer& way : ways) {
        if (!holds(order, way) && !failed(way)) order.push_back(way);
    }
    // Failed ways are postponed, not dropped, so a peer with nothing else listed can still be
    // reached.
    for (const DiscoveredPeer& way : ways) {
        if (!holds(order, way)) order.push_back(way);
    }
    return order;
}

// The ways are fixed when the dial begins; later announcements don't affect it. Each way gets the
// full timeout, an exception moves on to the next, and a null channel means that none connected.
QCoro::Task<std::unique_ptr<MessageChannel>> LanRendezvous::dial(RendezvousPeer peer) {
    const std::vector<DiscoveredPeer> ways = dialOrder(peer.id);
    // Held here: the rendezvous may go (sync stopped, the network changed) while a
    // connection is being made, and nothing of it is read after that.
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<KnownAddresses> known = m_known;
    const std::chrono::milliseconds timeout = m_config.dialTimeout;
    for (const DiscoveredPeer& way : ways) {
        try {
            auto connecting = connectToPeer(way, timeout);
            std::unique_ptr<SocketChannel> channel = co_await connecting;
            // Recorded only once connected, since reportDial judges this entry.
            if (*alive) m_lastDialled[peer.id] = way;
            // A peer that proves itself over this channel is served first when it
            // connects from the same address.
            connect(channel.get(), &MessageChannel::vouched, channel.get(),
                    [known, address = channel->peerAddress()] { known->add(address); });
            co_return std::unique_ptr<MessageChannel>(channel.release());
        } catch (const std::exception&) {
            // With the rendezvous gone, the remaining ways are not tried.
            if (!*alive) co_return std::unique_ptr<MessageChannel>();
        }
    }
    co_return std::unique_ptr<MessageChannel>();
}

// The outcome is credited to the last way connected for this id; without one, nothing is recorded.
void LanRendezvous::reportDial(const RendezvousPeer& peer, bool authenticated) {
    const auto dialled = m_lastDialled.find(peer.id);
    if (dialled == m_lastDialled.end()) return;
    const DiscoveredPeer way = dialled->second;
    std::vector<DiscoveredPeer>& unproven = m_unproven[peer.id];
    // Removed in either case: success clears the earlier failure, and another failure is appended
    // again as the newest, without a duplicate.
    std::erase_if(unproven, [&](const DiscoveredPeer& p) { return p.port == way.port && p.hosts == way.hosts; });
    if (authenticated) {
        m_proven[peer.id] = way;
        return;
    }
    const auto proven = m_proven.find(peer.id);
    if (proven != m_proven.end() && proven->second.port == way.port && proven->second.hosts == way.hosts) {
        // Otherwise dialOrder would go on putting this way first despite the failure.
        m_proven.erase(proven);
    }
    // A handful per peer: what matters is that the newest failures go last.
    constexpr std::size_t kKept = 8;
    unproven.push_back(way);
    // A ninth distinct failure pushes out the oldest, which dialOrder then treats like an untried
    // way.
    if (unproven.size() > kKept) unproven.erase(unproven.begin());
}

std::vector<RendezvousPeer> LanRendezvous::peers() const {
    std::vector<RendezvousPeer> out;
    out.reserve(m_merged.size());
    for (const DiscoveredPeer& p : m_merged) out.push_back({idOf(p), p.fingerprint});
    return out;
}

std::vector<DiscoveredPeer> LanRendezvous::mergedPeers() const {
    return m_merged;
}

void LanRendezvous::setDnsSdPeers(std::vector<DiscoveredPeer> peers) {
    m_dnsSdPeers = std::move(peers);
    recompute();
}

void LanRendezvous::setBeaconPeers(std::vector<DiscoveredPeer> peers) {
    m_beaconPeers = std::move(peers);
    recompute();
}

// The two kinds of key don't match each other: a device announced with a fingerprint on one path
// and without on the other stays two entries.
std::string LanRendezvous::idOf(const DiscoveredPeer& peer) {
    if (peer.fingerprint) return *peer.fingerprint;
    return peer.host() + ":" + std::to_string(peer.port);
}

// Example: DNS-SD gives hosts a, b with port 4000 and the beacon gives b, c with port 5000 for the
// same id. The result has hosts a, b, c and port 5000, in the DNS-SD entry's position. Duplicates
// within one list are combined the same way.
std::vector<DiscoveredPeer> LanRendezvous::merge(const std::vector<DiscoveredPeer>& dnsSd,
                                                 const std::vector<DiscoveredPeer>& beacon) {
    std::vector<DiscoveredPeer> out;
    const auto add = [&](const DiscoveredPeer& peer) {
        const std::string key = idOf(peer);
        const auto it = std::find_if(out.begin(), out.end(), [&](const DiscoveredPeer& p) { return idOf(p) == key; });
        if (it == out.end()) {
            out.push_back(peer);
            return;
        }
        DiscoveredPeer merged;
        // The earlier non-empty name wins, whereas port, fingerprint and tag prefer the later
        // entry.
        merged.displayName = it->displayName.empty() ? peer.displayName : it->displayName;
        merged.hosts = it->hosts;
        for (const std::string& h : peer.hosts) {
            if (std::find(merged.hosts.begin(), merged.hosts.end(), h) == merged.hosts.end()) merged.hosts.push_back(h);
        }
        merged.port = peer.port;
        merged.fingerprint = peer.fingerprint ? peer.fingerprint : it->fingerprint;
        merged.accountTag = peer.accountTag ? peer.accountTag : it->accountTag;
        *it = std::move(merged);
    };
    for (const DiscoveredPeer& p : dnsSd) add(p);
    for (const DiscoveredPeer& p : beacon) add(p);
    return out;
}

// m_merged is replaced before the signal, so a slot that calls peers() sees the new list. The
// signal is sent even when nothing changed.
void LanRendezvous::recompute() {
    m_merged = merge(m_dnsSdPeers, m_beaconPeers);
    emit peersChanged(peers());
}

std::unique_ptr<Rendezvous> platformRendezvousFactory(const RendezvousOptions& options) {
    return std::make_unique<LanRendezvous>(options);
}

}  // namespace ostrel::link
