/*
 * Makes the parts of the sync engine, wires their hooks together, and sequences start, stop, wake
 * and a full pass over them. What a part reports through its hooks comes back here and goes on to
 * the reporter or the rounds. The parts are given one context made from the inputs and the running
 * flag. start(), stop() and wake() check a QPointer after each await, because the engine may have
 * been deleted while they were suspended.
 */
#include "application/data/sync/auto_sync_service.h"

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "application/core/clock.h"
#include "application/core/log_categories.h"
#include "common/current_failure.h"

namespace ostrel {

namespace {

// Waits for one way to come up; one that fails is logged and leaves the others to come up.
QCoro::Task<void> wayUp(QCoro::Task<void> starting, const char* way) {
    // A coroutine's exception comes out where it is awaited, so this try also catches a failure
    // that happened before wayUp was entered.
    try {
        co_await std::move(starting);
    } catch (...) {
        qCWarning(lcSync, "starting sync %s failed: %s", way, currentFailure().c_str());
    }
}

}  // namespace

// The hooks name m_rounds before it is made. That works because they read it when called, so no
// part may fire a hook from its constructor. m_in has to be initialised before m_secret, which is
// moved out of it.
AutoSyncService::AutoSyncService(Inputs inputs, QObject* parent)
    : QObject(parent),
      m_in(std::move(inputs)),
      m_secret(std::move(m_in.hardwareSecret)),
      m_context{*this, m_in, m_running},
      m_reporter(m_context, m_sessions),
      m_sessions(m_context, m_secret,
                 {.onChanged = [this] { m_reporter.report(); },
                  .onOutboundEnded = [this](const std::string& fingerprint) { m_rounds.forget(fingerprint); }}),
      m_rounds(m_context, m_sessions, m_reporter, m_lan),
      m_lan(m_context, m_sessions,
            {.onPeers = [this](const std::vector<link::RendezvousPeer>& peers) { m_rounds.dialListed(peers); },
             .pass = [this] { return syncNow(); }}),
      m_ble(m_context, m_sessions),
      m_hotspot(m_context, m_sessions, m_lan) {
    // These defaults are filled in after the parts are made, so a part's constructor must not use
    // them yet.
    if (!m_in.timers) m_in.timers = std::make_shared<QtTimers>();
    if (!m_in.nowMs) m_in.nowMs = wallClockOf(systemClock());
    // Gives 0 to 499: a draw of 1234 becomes 234.
    if (!m_in.jitter) m_in.jitter = [] { return static_cast<int>(std::rand() % 500); };
    if (!m_in.revocations) m_in.revocations = [] { return RevocationLog(); };
}

AutoSyncService::~AutoSyncService() {
    // The body runs before the members are unmade, so the flag is down and the secret gone while
    // the parts still exist.
    m_running = false;
    m_secret.destroy();
}

QCoro::Task<void> AutoSyncService::start() {
    // A stopped engine is not started again: its owner makes a new one.
    if (m_running || m_started) co_return;
    QPointer<AutoSyncService> self(this);
    m_running = true;
    m_started = true;
    m_rounds.startTicking();
    // Each way comes up on its own: one that fails leaves the engine running with the
    // others, and the tick and the next wake retry.
    QCoro::Task<void> lan = wayUp(m_lan.restart(), "over the local network");
    co_await std::move(lan);
    // self is tested first: m_running belongs to the engine and cannot be read once that is
    // deleted.
    if (!self || !m_running) co_return;
    QCoro::Task<void> proximity = wayUp(m_hotspot.start(), "by proximity");
    co_await std::move(proximity);
    if (!self || !m_running) co_return;
    QCoro::Task<void> ble = wayUp(m_ble.start(), "over Bluetooth");
    co_await std::move(ble);
    if (!self || !m_running) co_return;
    m_lan.watchConnectivity();
}

QCoro::Task<void> AutoSyncService::stop() {
    QPointer<AutoSyncService> self(this);
    // Lowered before the first await, so that whatever resumes during the shutdown finds the
    // engine stopped.
    m_running = false;
    m_rounds.stopTimers();
    QCoro::Task<void> proximity = m_hotspot.stop();
    co_await std::move(proximity);
    if (!self) co_return;
    QCoro::Task<void> lan = m_lan.stop();
    co_await std::move(lan);
    if (!self) co_return;
    m_ble.stop();
    QCoro::Task<void> closing = m_sessions.closeEverything();
    co_await std::move(closing);
    if (!self) co_return;
    m_rounds.clear();
    // The sessions hold a reference to this secret, so it goes after they have closed.
    m_secret.destroy();
    // Whatever round group ran is over.
    m_reporter.endRounds(false);
}

QCoro::Task<void> AutoSyncService::syncNow() {
    if (!m_running || !m_in.syncRoot) co_return;
    // One root serves the dials and the rounds of this pass. If reading it throws, the pass ends
    // here and wake() logs the failure.
    const std::int64_t root = m_in.syncRoot();
    const std::map<std::string, link::RendezvousPeer> lanPeers = m_lan.peers();
    for (const auto& [fingerprint, peer] : lanPeers) m_rounds.maybeDial(peer, root);
    QCoro::Task<void> rounds = m_rounds.runAll(root);
    co_await std::move(rounds);
}

QCoro::Task<void> AutoSyncService::wake(bool force) {
    if (!m_running) co_return;
    QPointer<AutoSyncService> self(this);
    try {
        if (force) {
            QCoro::Task<void> dropping = m_sessions.dropStale();
            co_await std::move(dropping);
            if (!self) co_return;
            QCoro::Task<void> restarting = m_lan.restart();
            co_await std::move(restarting);
        } else {
            QCoro::Task<void> ensuring = m_lan.ensureUp();
            co_await std::move(ensuring);
        }
        if (!self) co_return;
        QCoro::Task<void> kicking = m_ble.kick();
        co_await std::move(kicking);
        if (!self) co_return;
        QCoro::Task<void> passing = syncNow();
        co_await std::move(passing);
        if (!self) co_return;
    } catch (...) {
        qCWarning(lcSync, "waking sync failed: %s", currentFailure().c_str());
    }
    // Reached after a logged failure too, so a forced wake whose pass failed still schedules the
    // hotspot. The catch may also follow a deletion, hence the test of self.
    if (self && force) m_hotspot.scheduleProactiveHost();
}

}  // namespace ostrel
