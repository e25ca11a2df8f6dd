#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QObject>

#include "application/data/sync/auto_sync_service.h"
#include "application/features/sync/controller/auto_sync_services.h"
#include "application/features/sync/controller/sync_engine_factory.h"
#include "application/features/sync/controller/sync_status_holders.h"
#include "application/services/auto_sync.h"

namespace ostrel {

// Owns the background sync engine while the vault is open and at least one device is
// paired: starts and stops the engine its factory makes (the composition root composes
// it), turns every local change into a sync (one at once, one 300 ms after the last change
// of a burst), turns the engine's reports into the three status holders, records `synced`
// history at most once a minute per peer, and wipes this device when another device has
// validly removed it.
class VaultAutoSync final : public QObject, public AutoSync {
    Q_OBJECT
public:
    static constexpr auto kChangeDelay = std::chrono::milliseconds(300);
    static constexpr std::int64_t kSyncedHistoryGapMs = 60'000;
    static constexpr const char* kSyncServiceType = "_ostrel-sync._tcp";

    struct Options {
        // Unset: the real timers and the system clock.
        std::shared_ptr<Timers> timers;
        std::function<std::int64_t()> nowMs;
    };

    VaultAutoSync(std::shared_ptr<AutoSyncServices> services, SyncEngineFactory makeEngine,
                  std::shared_ptr<SyncStatusIndicator> status, std::shared_ptr<PeerLinkStatuses> peers,
                  std::shared_ptr<MediaSyncStatus> media, Options options = {});
    ~VaultAutoSync() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> wake() override;
    QCoro::Task<> syncNow() override;
    QCoro::Task<> notifyRemoved(Bytes deviceKey) override;
    // The repository's change hook.
    void markChanged();

    AutoSyncService* engine() const { return m_engine.get(); }
    // What a session runs after it recorded a valid revocation of this device: when the
    // mark is stored, stops, wipes the device and shows the removed-device screen.
    QCoro::Task<void> wipeIfRevoked();

signals:
    // A self-wipe has ended (whether or not every step succeeded).
    void wiped();

private:
    friend class VaultAutoSyncTestAccess;

    QCoro::Task<void> build();
    void onSynced(const std::string& fingerprint);
    void onApplied();
    QCoro::Task<void> reconcileDirectory();

    SyncEngineHooks hooks();

    std::shared_ptr<AutoSyncServices> m_services;
    SyncEngineFactory m_makeEngine;
    std::shared_ptr<SyncStatusIndicator> m_status;
    std::shared_ptr<PeerLinkStatuses> m_peers;
    std::shared_ptr<MediaSyncStatus> m_media;
    Options m_options;

    std::unique_ptr<AutoSyncService> m_engine;
    std::shared_ptr<VaultRepository> m_hookedRepository;
    std::optional<std::uint64_t> m_hookToken;
    // What the engine refers to, kept as long as the engine.
    std::shared_ptr<SyncEngineKeep> m_keep;
    bool m_starting = false;
    std::unique_ptr<Timer> m_changeTimer;
    bool m_changePending = false;
    std::map<std::string, std::int64_t> m_syncedAt;
};

}  // namespace ostrel
