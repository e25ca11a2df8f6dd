#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "application/data/sync/sync_session_maker.h"
#include "application/features/sync/controller/sync_engine_services.h"

namespace ostrel {

// Where a built engine's reports go: the AutoSync holder's side of the engine. Each is
// called on the event loop.
struct SyncEngineHooks {
    // Asked after every wait of the build: false abandons it (the holder is gone).
    std::function<bool()> wanted;
    std::function<void(const std::string& fingerprint)> onSynced;
    std::function<void(const SyncEngineStatus&)> onStatus;
    std::function<void(const PeerLinkMap&)> onPeerStatus;
    std::function<void(const MediaSyncProgress&, const std::optional<std::string>& fingerprint)> onMediaProgress;
    // A sync changed local data.
    std::function<void()> onApplied;
    // A valid revocation of this device arrived and was recorded.
    std::function<void()> onRevoked;
};

// What an engine and its sessions refer to, owned for as long as the engine lives
// (and a turn of the event loop longer, while its sessions unwind). Members go in the
// reverse of their order here: first the sessions' parts, which refer to all the rest,
// then the repository and the services the parts borrow, and last the services that
// handed them out, whose ways (the gateway) the engine was given.
struct SyncEngineKeep {
    std::shared_ptr<SyncEngineServices> services;
    std::shared_ptr<const link::DeviceIdentity> identity;
    std::shared_ptr<OstrelDatabase> database;
    std::shared_ptr<EncryptedFileStore> files;
    std::shared_ptr<MediaRepository> media;
    std::shared_ptr<MembershipService> membership;
    std::shared_ptr<DeviceSync> deviceSync;
    std::shared_ptr<VaultRepository> repository;
    std::shared_ptr<SyncSessionParts> sessionParts;
};

// An engine made and not yet started, with what it must not outlive (declared first, so
// that it goes after the engine when one is dropped unstarted).
struct BuiltSyncEngine {
    std::shared_ptr<SyncEngineKeep> keep;
    std::unique_ptr<AutoSyncService> engine;
};

// Makes the sync engine over the open vault (the composition root gives it): nothing
// when there is nothing to sync now (no open session, no paired device, no vault header,
// the session closed or changed while building, or the hooks no longer wanted). Throws
// when the device secret is unusable.
using SyncEngineFactory = std::function<QCoro::Task<std::optional<BuiltSyncEngine>>(SyncEngineHooks)>;

}  // namespace ostrel
