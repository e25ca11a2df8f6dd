#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/connectivity_watch.h"
#include "application/data/sync/revocation_log.h"
#include "application/data/sync/sync_cursor.h"
#include "application/data/sync/sync_engine_session.h"
#include "application/data/sync/sync_link_status.h"
#include "application/data/sync/sync_proximity.h"
#include "application/data/sync/sync_timers.h"
#include "common/completer.h"
#include "crypto/primitives/secure_bytes.h"
#include "link/lan/purpose_gateway.h"
#include "link/lan/rendezvous.h"

namespace ostrel {

// Keeps this device's vault converged with every reachable paired device while the vault
// is open: it keeps the ways peers are reached up (the LAN rendezvous, the Bluetooth LE
// purpose "sync", the proximity beacon and hotspot), wraps every channel in a sync
// session, decides whom to dial and when, polls on a 20 s tick and on every local change,
// and reports an overall and a per-peer status. The sessions run the protocol; the engine
// only asks them for rounds and reads their flags.
//
// Between two devices on one LAN only the one with the smaller fingerprint dials at once;
// the other waits 500-999 ms and dials only when nobody connected to it meanwhile.
//
// One instance runs once: start, then stop. Everything happens on the event loop.
class AutoSyncService final : public QObject {
    Q_OBJECT
public:
    static constexpr auto kTick = std::chrono::seconds(20);
    static constexpr auto kInboundDeadline = std::chrono::seconds(15);
    static constexpr auto kProactiveHostDelay = std::chrono::seconds(4);
    static constexpr auto kDialBackOff = std::chrono::milliseconds(500);
    static constexpr const char* kPurpose = "sync";

    struct Inputs {
        // The account's device secret; held until stop, then destroyed.
        crypto::SecureBytes hardwareSecret;
        std::string accountTag;
        std::string ownFingerprint;
        // The fingerprints of the paired devices: only their beacons may raise a hotspot.
        std::set<std::string> pairedFingerprints;
        std::function<std::int64_t()> syncRoot;
        EngineSessionMaker makeSession;
        std::function<std::unique_ptr<link::Rendezvous>()> makeRendezvous;
        // Optional ways: none of them is needed.
        link::PurposeGateway* gateway = nullptr;
        SyncProximity* proximity = nullptr;
        ConnectivityWatch* connectivity = nullptr;
        std::function<RevocationLog()> revocations;

        std::function<void(const std::string& fingerprint)> onSynced;
        std::function<void(const SyncEngineStatus&)> onStatus;
        std::function<void(const PeerLinkMap&)> onPeerStatus;
        // A session's file exchange moved on; with the peer's fingerprint once it proved it.
        std::function<void(const MediaSyncProgress&, const std::optional<std::string>& fingerprint)> onMediaProgress;

        std::shared_ptr<SyncTimers> timers;
        std::function<std::int64_t()> nowMs;
        // 0-499, for the dial back-off.
        std::function<int()> jitter;
    };

    explicit AutoSyncService(Inputs inputs, QObject* parent = nullptr);
    ~AutoSyncService() override;

    // Brings every way up, each on its own: one that fails leaves the others running.
    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    QCoro::Task<void> syncNow();
    QCoro::Task<void> wake(bool force = false);
    QCoro::Task<void> notifyRevoked(Bytes deviceKey);
    // Takes the LAN down and up again (on the one LAN chain); nothing when stopped.
    QCoro::Task<void> restartLan();

    bool isRunning() const { return m_running; }
    SyncEngineStatus status() const;
    PeerLinkMap peerStatus() const;
    // Whether the device secret is still held (it goes on stop).
    bool holdsSecret() const { return !m_secret.destroyed() && m_secret.size() > 0; }
    link::Rendezvous* rendezvous() const { return m_rendezvous.get(); }
    link::PurposeGateway* gateway() const { return m_in.gateway; }
    // Whether links for the purpose "sync" are taken from the gateway.
    bool acceptsBleLinks() const { return m_bleRegistered; }
    std::size_t sessionCount() const { return m_outbound.size() + m_inbound.size() + m_ble.size(); }

    // Between two devices exactly one dials over the LAN: the smaller fingerprint.
    static bool shouldInitiateTo(const std::string& own, const std::string& peer) { return own < peer; }

private:
    struct Entry {
        std::unique_ptr<EngineSession> session;
        SyncTransportKind transport = SyncTransportKind::wifi;
        std::function<void()> onEnd;
        std::unique_ptr<SyncTimers::Handle> deadline;
        bool ended = false;
        // The proven fingerprint of the peer, once authenticated.
        std::optional<std::string> fingerprint;
        // The latest report of this session's file exchange was active.
        bool mediaActive = false;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    // --- engine
    void tick();
    QCoro::Task<void> pass();
    QCoro::Task<void> roundGroup(std::vector<QCoro::Task<bool>> rounds);
    QCoro::Task<bool> drive(EntryPtr entry, std::string fingerprint, std::int64_t root);
    void maybeDial(const link::RendezvousPeer& peer, std::int64_t root);
    QCoro::Task<void> dial(std::string fingerprint, link::RendezvousPeer peer);
    EntryPtr newSession(std::unique_ptr<link::MessageChannel> channel, SyncTransportKind transport,
                        std::function<void()> onEnd);
    void onAuthenticated(const EntryPtr& entry, const std::string& fingerprint);
    void endOf(const EntryPtr& entry);
    void releaseLater(EntryPtr entry);
    // Asks every authenticated session whether its peer still belongs to the account, and
    // closes those that do not.
    void recheckPeers();
    void recheckLater();
    QCoro::Task<void> closeEntry(EntryPtr entry);
    void onInbound(link::MessageChannel* channel);
    void report();
    bool connected() const;
    std::vector<EntryPtr> answeringSessions() const;

    // --- transports
    QCoro::Task<void> startLan();
    QCoro::Task<void> stopLan();
    QCoro::Task<void> ensurePresence();
    // Runs LAN changes one after another: overlapping restarts never leave a rendezvous
    // behind that nobody stops.
    QCoro::Task<void> lanLock();
    void lanUnlock();
    void onLanPeers(const std::vector<link::RendezvousPeer>& peers);
    QCoro::Task<void> startBle();
    QCoro::Task<void> onBlePeers(std::vector<link::GatewayDevice> devices);
    void adoptBle(std::unique_ptr<link::MessageChannel> channel);
    QCoro::Task<void> kickBle();
    QCoro::Task<void> startProximity();
    void onProximityBeacon(const ProximitySighting& sighting);
    QCoro::Task<void> bringUpHotspotFor(ProximitySighting sighting);
    void scheduleProactiveHost();
    QCoro::Task<void> proactivelyHost();
    void onConnectivity(const std::vector<std::string>& kinds);
    QCoro::Task<void> onNetworkChanged();
    QCoro::Task<void> dropWifiSessions();
    QCoro::Task<void> dropStaleSessions();
    QCoro::Task<void> closeAll(std::vector<EntryPtr> entries);
    QCoro::Task<void> restartLanAndPass();

    Inputs m_in;
    crypto::SecureBytes m_secret;
    bool m_running = false;
    bool m_started = false;
    bool m_syncing = false;
    std::optional<std::int64_t> m_lastSynced;

    std::vector<EntryPtr> m_released;
    bool m_recheckPending = false;
    std::map<std::string, EntryPtr> m_outbound;
    std::vector<EntryPtr> m_inbound;
    std::vector<EntryPtr> m_ble;
    std::map<std::string, EntryPtr> m_authWifi;
    std::map<std::string, EntryPtr> m_authBle;
    std::set<std::string> m_pending;
    std::map<std::string, link::RendezvousPeer> m_lanPeers;
    SyncCursor m_cursor;
    std::vector<std::unique_ptr<SyncTimers::Handle>> m_dialTimers;
    std::unique_ptr<SyncTimers::Handle> m_tick;

    std::unique_ptr<link::Rendezvous> m_rendezvous;
    std::vector<QMetaObject::Connection> m_lanConnections;
    bool m_lanBusy = false;
    std::deque<Completer<bool>> m_lanWaiters;
    bool m_bleRegistered = false;
    bool m_bleConnecting = false;
    QMetaObject::Connection m_bleConnection;
    std::vector<link::GatewayDevice> m_lastBlePeers;
    bool m_proximityUp = false;
    QMetaObject::Connection m_beaconConnection;
    bool m_hosting = false;
    std::set<std::string> m_bringUps;
    std::unique_ptr<SyncTimers::Handle> m_proactiveTimer;
    QMetaObject::Connection m_connectivityConnection;
    std::optional<std::string> m_connectivitySignature;
};

}  // namespace ostrel
