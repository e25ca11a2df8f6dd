#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QObject>

#include "application/data/sync/connectivity_watch.h"
#include "application/data/sync/media_sync_progress.h"
#include "application/data/sync/revocation_log.h"
#include "application/data/sync/sync_engine_session.h"
#include "application/data/sync/sync_link_status.h"
#include "application/data/sync/sync_proximity.h"
#include "application/core/timers.h"
#include "crypto/primitives/secure_bytes.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/rendezvous/rendezvous.h"

namespace ostrel {

// What the sync engine is made with.
struct AutoSyncInputs {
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

    std::shared_ptr<Timers> timers;
    std::function<std::int64_t()> nowMs;
    // 0-499, for the dial back-off.
    std::function<int()> jitter;
};

// What every part of the sync engine reads, all of it owned by the engine: the engine
// itself as the owner of every task, timer and connection a part starts (so that none
// outlives it), its inputs, and whether it runs. The parts themselves are not in here.
//
// Calls go one way, down: service -> hotspot -> lan -> sessions; service -> ble -> sessions;
// service -> rounds -> {lan, reporter, sessions}; reporter -> sessions. A lower part tells a
// higher one something only through the callbacks the engine gives it when it is made.
struct AutoSyncContext {
    QObject& owner;
    const AutoSyncInputs& in;
    const bool& running;
};

}  // namespace ostrel
