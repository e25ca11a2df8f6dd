#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/auto_sync_context.h"

namespace ostrel {

// One session of the engine's, with what the engine knows of it.
struct AutoSyncEntry {
    std::unique_ptr<EngineSession> session;
    SyncTransportKind transport = SyncTransportKind::wifi;
    std::function<void()> onEnd;
    std::unique_ptr<Timer> deadline;
    bool ended = false;
    // The proven fingerprint of the peer, once authenticated.
    std::optional<std::string> fingerprint;
    // The latest report of this session's file exchange was active.
    bool mediaActive = false;
};
using AutoSyncEntryPtr = std::shared_ptr<AutoSyncEntry>;
using AutoSyncEntryMap = std::map<std::string, AutoSyncEntryPtr>;
using AutoSyncEntryList = std::vector<AutoSyncEntryPtr>;

// The sync engine's sessions: the ones it dialled (by peer), the ones that reached it
// over the LAN or Bluetooth LE, and among them the ones whose peer proved itself (by
// fingerprint and transport). A session ends when its channel does or the engine closes
// it; it is released on the next turn of the event loop.
//
// The lowest part of the engine: it calls no other part, and tells the engine of its
// changes through the hooks it is made with.
class AutoSyncSessions {
public:
    static constexpr auto kInboundDeadline = std::chrono::seconds(15);

    struct Hooks {
        // A session came, went, authenticated or moved its file exchange on.
        std::function<void()> onChanged;
        // The dialled session with that peer ended.
        std::function<void(const std::string& fingerprint)> onOutboundEnded;
    };

    // The device secret is the engine's, held until it stops.
    AutoSyncSessions(const AutoSyncContext& context, const crypto::SecureBytes& secret, Hooks hooks)
        : m_ctx(context), m_secret(secret), m_hooks(std::move(hooks)) {}

    // A session over a channel this device dialled to the peer with that fingerprint.
    AutoSyncEntryPtr adoptOutbound(const std::string& fingerprint, std::unique_ptr<link::MessageChannel> channel);
    // A session over a channel the LAN accepted; closed when its peer does not
    // authenticate in time.
    void adoptInbound(link::MessageChannel* channel);
    // A session over a Bluetooth LE link, dialled or accepted; it runs a first round at once.
    void adoptBluetooth(std::unique_ptr<link::MessageChannel> channel);

    QCoro::Task<void> close(AutoSyncEntryPtr entry);
    QCoro::Task<void> closeAll(AutoSyncEntryList entries);
    // Closes every session one after another and empties every table.
    QCoro::Task<void> closeEverything();
    // The dialled and the authenticated LAN sessions, which a change of network cuts off.
    QCoro::Task<void> dropWifi();
    // The inbound and dialled sessions whose peer never authenticated.
    QCoro::Task<void> dropStale();

    // Asks every authenticated session whether its peer still belongs to the account, and
    // closes those that do not.
    void recheckPeers();
    // The same, on the next turn of the event loop, once for any number of calls meanwhile.
    void recheckLater();
    // Sends the removed device's revocation to its sessions, then ends them.
    QCoro::Task<void> notifyRevoked(Bytes deviceKey);

    // Inbound and Bluetooth LE sessions whose peer authenticated.
    AutoSyncEntryList answering() const;
    bool connected() const { return !m_outbound.empty() || !m_inbound.empty() || !m_ble.empty(); }
    std::size_t count() const { return m_outbound.size() + m_inbound.size() + m_ble.size(); }
    const AutoSyncEntryMap& outbound() const { return m_outbound; }
    const AutoSyncEntryList& bluetooth() const { return m_ble; }
    const AutoSyncEntryMap& authenticatedWifi() const { return m_authWifi; }
    const AutoSyncEntryMap& authenticatedBle() const { return m_authBle; }

private:
    AutoSyncEntryPtr open(std::unique_ptr<link::MessageChannel> channel, SyncTransportKind transport);
    void onAuthenticated(const AutoSyncEntryPtr& entry, const std::string& fingerprint);
    void endOf(const AutoSyncEntryPtr& entry);
    void releaseLater(AutoSyncEntryPtr entry);

    AutoSyncContext m_ctx;
    const crypto::SecureBytes& m_secret;
    Hooks m_hooks;
    AutoSyncEntryList m_released;
    bool m_recheckPending = false;
    AutoSyncEntryMap m_outbound;
    AutoSyncEntryList m_inbound;
    AutoSyncEntryList m_ble;
    AutoSyncEntryMap m_authWifi;
    AutoSyncEntryMap m_authBle;
};

}  // namespace ostrel
