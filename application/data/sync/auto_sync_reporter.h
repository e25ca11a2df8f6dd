#pragma once

#include <cstdint>
#include <optional>

#include "application/data/sync/auto_sync_context.h"
#include "application/data/sync/auto_sync_sessions.h"

namespace ostrel {

// The sync engine's status as the screens show it: overall (connected, syncing, when the
// last whole round group completed, over which transport) and per authenticated peer.
// Every change is reported through the engine's inputs.
//
// Reads the sessions; calls no other part.
class AutoSyncReporter {
public:
    AutoSyncReporter(const AutoSyncContext& context, const AutoSyncSessions& sessions)
        : m_ctx(context), m_sessions(sessions) {}

    SyncEngineStatus status() const;
    PeerLinkMap peerStatus() const;
    // Hands both to the engine's inputs.
    void report();
    // A round group starts; it ends with whether every one of its rounds completed.
    void beginRounds();
    void endRounds(bool allCompleted);

private:
    AutoSyncContext m_ctx;
    const AutoSyncSessions& m_sessions;
    bool m_syncing = false;
    std::optional<std::int64_t> m_lastSynced;
};

}  // namespace ostrel
