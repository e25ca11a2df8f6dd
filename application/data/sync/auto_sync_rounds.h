#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/sync/auto_sync_context.h"
#include "application/data/sync/auto_sync_lan.h"
#include "application/data/sync/auto_sync_reporter.h"
#include "application/data/sync/auto_sync_sessions.h"
#include "application/data/sync/sync_cursor.h"

namespace ostrel {

// When and with whom the sync engine runs rounds: a poll on every tick of the peers whose
// root moved since they were found in sync, a round with everyone on demand, and the
// dialling of the peers the LAN lists.
//
// Between two devices on one LAN only the one with the smaller fingerprint dials at once;
// the other waits 500-999 ms and dials only when nobody connected to it meanwhile.
//
// Calls down into the sessions, the reporter and the LAN (its peers and rendezvous); none
// of them calls it back but through the engine's hooks.
class AutoSyncRounds {
public:
    static constexpr auto kTick = std::chrono::seconds(20);
    static constexpr auto kDialBackOff = std::chrono::milliseconds(500);

    // Between two devices exactly one dials over the LAN: the smaller fingerprint.
    static bool shouldInitiateTo(const std::string& own, const std::string& peer) { return own < peer; }

    AutoSyncRounds(const AutoSyncContext& context, AutoSyncSessions& sessions, AutoSyncReporter& reporter,
                   const AutoSyncLan& lan)
        : m_ctx(context), m_sessions(sessions), m_reporter(reporter), m_lan(lan) {}

    void startTicking();
    // Cancels the tick and every dial that waits its turn.
    void stopTimers();
    // Forgets the dials under way and where each peer was found in sync.
    void clear();

    // A round with every dialled peer and every authenticated answering session; only a
    // group whose every round completed counts as a sync.
    QCoro::Task<void> runAll(std::int64_t root);
    // Dials a LAN peer unless a session stands for it or it was found in sync at this root.
    void maybeDial(const link::RendezvousPeer& peer, std::int64_t root);
    // The LAN listed these peers: dials those that need it, at the current root.
    void dialListed(const std::vector<link::RendezvousPeer>& peers);
    // The vault's sync root, or nothing when it cannot be read now (the failure is logged;
    // the next tick or peer list asks again).
    std::optional<std::int64_t> currentRoot() const;
    // The peer's session ended: the next tick polls it again.
    void forget(const std::string& fingerprint) { m_cursor.forget(fingerprint); }

private:
    void tick();
    QCoro::Task<void> group(std::vector<QCoro::Task<bool>> rounds);
    QCoro::Task<bool> drive(AutoSyncEntryPtr entry, std::string fingerprint, std::int64_t root);
    QCoro::Task<void> dial(std::string fingerprint, link::RendezvousPeer peer);

    AutoSyncContext m_ctx;
    AutoSyncSessions& m_sessions;
    AutoSyncReporter& m_reporter;
    const AutoSyncLan& m_lan;
    std::set<std::string> m_pending;
    SyncCursor m_cursor;
    std::vector<std::unique_ptr<Timer>> m_dialTimers;
    std::unique_ptr<Timer> m_tick;
};

}  // namespace ostrel
