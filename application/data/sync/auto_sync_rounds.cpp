/*
 * Decides when sync rounds run and which listed peers are dialled. tick() and runAll() start a
 * round per chosen session and hand them to group(), which tells the reporter of their start and
 * end. drive() runs a round on an outbound session and records the outcome in m_cursor, which
 * tick() and the dialling ask whether a peer needs polling at the current root. dialListed() takes
 * each peer through maybeDial(), which dials at once or after a back-off; m_pending marks peers
 * whose dial is waiting or under way.
 */
#include "application/data/sync/auto_sync_rounds.h"

#include <algorithm>
#include <utility>

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "common/current_failure.h"

namespace ostrel {

void AutoSyncRounds::startTicking() {
    m_tick = m_ctx.in.timers->every(kTick, [this] { tick(); });
}

void AutoSyncRounds::stopTimers() {
    m_tick.reset();
    // The callbacks that would have erased the waiting peers from m_pending go with the timers, so
    // those peers stay marked until clear().
    m_dialTimers.clear();
}

void AutoSyncRounds::clear() {
    m_pending.clear();
    m_cursor.clear();
}

void AutoSyncRounds::tick() {
    if (!m_ctx.running || !m_ctx.in.syncRoot) return;
    const std::optional<std::int64_t> current = currentRoot();
    if (!current) return;
    const std::int64_t root = *current;
    std::vector<QCoro::Task<bool>> rounds;
    // Iterates over a local map, since a round started in the loop runs at once up to its first
    // suspension and may touch the sessions.
    const AutoSyncEntryMap outbound = m_sessions.outbound();
    for (const auto& [fingerprint, entry] : outbound) {
        if (m_cursor.shouldPoll(fingerprint, root)) rounds.push_back(drive(entry, fingerprint, root));
    }
    // Answering sessions get a round on every tick; the cursor is neither asked nor told about
    // them.
    for (const AutoSyncEntryPtr& entry : m_sessions.answering()) rounds.push_back(entry->session->syncNow());
    if (!rounds.empty()) detach(&m_ctx.owner, group(std::move(rounds)));
}

// Unlike tick(), this runs every outbound session without asking the cursor; root is only what
// drive() records. With no session at all it still reports, so that the status is refreshed.
QCoro::Task<void> AutoSyncRounds::runAll(std::int64_t root) {
    std::vector<QCoro::Task<bool>> rounds;
    const AutoSyncEntryMap outbound = m_sessions.outbound();
    for (const auto& [fingerprint, entry] : outbound) rounds.push_back(drive(entry, fingerprint, root));
    for (const AutoSyncEntryPtr& entry : m_sessions.answering()) rounds.push_back(entry->session->syncNow());
    if (rounds.empty()) {
        m_reporter.report();
        co_return;
    }
    QCoro::Task<void> running = group(std::move(rounds));
    co_await std::move(running);
}

QCoro::Task<void> AutoSyncRounds::group(std::vector<QCoro::Task<bool>> rounds) {
    QPointer<QObject> self(&m_ctx.owner);
    m_reporter.beginRounds();
    // Only a group whose every round completed counts as a sync: a round that timed out
    // or was cut off exchanged nothing for certain.
    bool allCompleted = true;
    // The rounds already started when their tasks were made, so awaiting them in order does not
    // run them one after another. Each is awaited even after a failure, so endRounds() comes after
    // the last has ended: results of true, false, true give false.
    for (QCoro::Task<bool>& round : rounds) {
        try {
            const bool completed = co_await std::move(round);
            allCompleted = allCompleted && completed;
        } catch (...) {
            allCompleted = false;
        }
    }
    if (!self) co_return;
    m_reporter.endRounds(allCompleted);
}

// Takes its arguments by value, because tick() returns while this is suspended and references into
// its local map would dangle.
QCoro::Task<bool> AutoSyncRounds::drive(AutoSyncEntryPtr entry, std::string fingerprint, std::int64_t root) {
    QPointer<QObject> self(&m_ctx.owner);
    try {
        QCoro::Task<bool> round = entry->session->syncNow();
        const bool completed = co_await std::move(round);
        if (!self) co_return completed;
        const bool inSync = entry->session->inSync();
        // A round can complete without the two sides being in sync. Completed but not in sync
        // records false and calls onSynced; completed and in sync records true and calls nothing.
        m_cursor.record(fingerprint, completed && inSync, root);
        // Only a round that really exchanged data is a sync worth recording.
        if (completed && !inSync && m_ctx.in.onSynced) m_ctx.in.onSynced(fingerprint);
        co_return completed;
    } catch (...) {
        qCWarning(lcSync, "a sync round with a device failed: %s", currentFailure().c_str());
        co_return false;
    }
}

std::optional<std::int64_t> AutoSyncRounds::currentRoot() const {
    try {
        // Calling an empty std::function throws std::bad_function_call, so a missing syncRoot also
        // ends as nullopt for callers that do not test it first.
        return m_ctx.in.syncRoot();
    } catch (...) {
        qCWarning(lcSync, "reading the vault's sync root failed: %s", currentFailure().c_str());
        return std::nullopt;
    }
}

void AutoSyncRounds::maybeDial(const link::RendezvousPeer& peer, std::int64_t root) {
    if (!peer.fingerprint) return;
    const std::string fingerprint = *peer.fingerprint;
    const AutoSyncSessions& sessions = m_sessions;
    // Skips a peer that has an outbound session, a dial waiting or under way, or an authenticated
    // Wi-Fi session, whichever side opened it.
    if (sessions.outbound().contains(fingerprint) || m_pending.contains(fingerprint) ||
        sessions.authenticatedWifi().contains(fingerprint)) {
        return;
    }
    if (!m_cursor.shouldPoll(fingerprint, root)) return;
    if (shouldInitiateTo(m_ctx.in.ownFingerprint, fingerprint)) {
        detach(&m_ctx.owner, dial(fingerprint, peer));
        return;
    }
    // Marked before the timer is armed, so that a further peer list during the back-off does not
    // arm a second one.
    m_pending.insert(fingerprint);
    // The clamp bounds the extra wait whatever jitter() returns: 700 counts as 499 ms and -5 as 0
    // ms.
    const auto delay = kDialBackOff + std::chrono::milliseconds(std::clamp(m_ctx.in.jitter(), 0, 499));
    m_dialTimers.push_back(m_ctx.in.timers->once(delay, [this, fingerprint] {
        // Erased first, so that each early return below leaves the peer free for the next pass;
        // dial() marks it again.
        m_pending.erase(fingerprint);
        // Only a session that proved to be this peer stands for it: any host can open a
        // connection, and one that never authenticates must not keep this device from
        // dialling.
        const AutoSyncSessions& sessions = m_sessions;
        if (!m_ctx.running || sessions.outbound().contains(fingerprint) ||
            sessions.authenticatedWifi().contains(fingerprint)) {
            return;
        }
        // The peer list and the root may have changed during the back-off, so both are read anew:
        // a peer no longer listed is not dialled, and one listed differently is dialled by its
        // present entry.
        const auto listed = m_lan.peers().find(fingerprint);
        if (listed == m_lan.peers().end()) return;
        const std::optional<std::int64_t> root = currentRoot();
        if (!root || !m_cursor.shouldPoll(fingerprint, *root)) return;
        detach(&m_ctx.owner, dial(fingerprint, listed->second));
    }));
}

void AutoSyncRounds::dialListed(const std::vector<link::RendezvousPeer>& peers) {
    const std::optional<std::int64_t> root = currentRoot();
    if (!root) return;
    for (const link::RendezvousPeer& peer : peers) maybeDial(peer, *root);
}

QCoro::Task<void> AutoSyncRounds::dial(std::string fingerprint, link::RendezvousPeer peer) {
    QPointer<QObject> self(&m_ctx.owner);
    m_pending.insert(fingerprint);
    try {
        std::unique_ptr<link::MessageChannel> channel;
        // A LAN restart can destroy the rendezvous while the dial or the round is suspended; the
        // QPointer then turns null and reportDial() is skipped.
        const QPointer<link::Rendezvous> via = m_lan.rendezvous();
        if (via) {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = via->dial(peer);
            channel = co_await std::move(dialling);
        }
        if (!self) {
            link::dropChannel(std::move(channel));
            co_return;
        }
        // The engine may have stopped during the dial; a channel that arrives after that is
        // dropped, not adopted.
        if (channel && m_ctx.running) {
            AutoSyncEntryPtr entry = m_sessions.adoptOutbound(fingerprint, std::move(channel));
            QCoro::Task<bool> round = entry->session->syncNow();
            const bool completed = co_await std::move(round);
            if (!self) co_return;
            // Whoever answered at that address proved to be the peer, or did not: the
            // rendezvous tries a proven way first next time and an unproven one last.
            if (via) via->reportDial(peer, entry->session->syncAllowed());
            if (entry->session->syncAllowed()) {
                if (completed && !entry->session->inSync() && m_ctx.in.onSynced) m_ctx.in.onSynced(fingerprint);
            } else {
                // Authentication failed, timed out or the peer is blocked: the next pass
                // dials again.
                QCoro::Task<void> closing = m_sessions.close(entry);
                co_await std::move(closing);
                if (!self) co_return;
            }
        } else {
            link::dropChannel(std::move(channel));
        }
    } catch (...) {
        qCWarning(lcSync, "syncing with a device over the local network failed: %s",
                  currentFailure().c_str());
    }
    // The mark covers the dial, the first round and any closing, so no second dial overlaps them.
    // It is erased after a caught failure too, or the peer would not be dialled again until
    // clear().
    if (self) m_pending.erase(fingerprint);
}

}  // namespace ostrel
