/*
 * Builds, runs and stops the background sync engine of the open vault. start() goes through
 * build(), which takes an engine and the keep of what it refers to from the factory, hooks the
 * repository and starts the engine; stop() takes all of that back. Local edits reach the engine
 * through markChanged(), and its reports come back through the callbacks made in hooks(). This
 * object may be destroyed while a coroutine is suspended, so code that resumes checks a guarded
 * pointer before it touches a member, or works on local copies only.
 */
#include "application/features/sync/controller/vault_auto_sync.h"

#include <QPointer>
#include <QTimer>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "application/core/clock.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/membership_service.h"
#include "common/current_failure.h"

namespace ostrel {

namespace {

// Diagnostic lines go through the program's debug-print hook, which start-up silences.
void logLine(const char* text) { qDebug("%s", text); }

}  // namespace

VaultAutoSync::VaultAutoSync(std::shared_ptr<AutoSyncServices> services, SyncEngineFactory makeEngine,
                             std::shared_ptr<SyncStatusIndicator> status, std::shared_ptr<PeerLinkStatuses> peers,
                             std::shared_ptr<MediaSyncStatus> media, Options options)
    : m_services(std::move(services)),
      m_makeEngine(std::move(makeEngine)),
      m_status(std::move(status)),
      m_peers(std::move(peers)),
      m_media(std::move(media)),
      m_options(std::move(options)) {
    // Filled in here so that markChanged() and onSynced() can use both without a check.
    if (!m_options.timers) m_options.timers = std::make_shared<QtTimers>();
    if (!m_options.nowMs) m_options.nowMs = wallClockOf(systemClock());
}

VaultAutoSync::~VaultAutoSync() {
    // The timer's callback holds a bare `this`, unlike the engine's hooks, so the timer must go
    // before the object does.
    m_changeTimer.reset();
    if (m_hookedRepository && m_hookToken) m_hookedRepository->clearOnChange(*m_hookToken);
    if (m_engine) {
        // Stopped without waiting: the engine goes when its stop has ended.
        AutoSyncService* engine = m_engine.release();
        // m_keep goes with this object, but the engine still needs what it refers to while it
        // stops; the copy in the callback below holds it until then.
        std::shared_ptr<SyncEngineKeep> keep = m_keep;
        QCoro::Task<void> stopping = engine->stop();
        detach(engine, std::move(stopping), [engine, keep] { engine->deleteLater(); });
    }
}

// ---- Start and stop ----

QCoro::Task<> VaultAutoSync::start() {
    // While the factory is still working m_engine is null, so m_starting is what keeps a second
    // trigger from building a second engine.
    if (m_engine || m_starting) co_return;
    QPointer<VaultAutoSync> self(this);
    m_starting = true;
    try {
        QCoro::Task<void> building = build();
        co_await std::move(building);
    } catch (...) {
        // Every failure of a start is quiet: the next trigger tries again.
    }
    if (self) m_starting = false;
}

SyncEngineHooks VaultAutoSync::hooks() {
    QPointer<VaultAutoSync> self(this);
    SyncEngineHooks hooks;
    hooks.wanted = [self] { return !self.isNull(); };
    hooks.onSynced = [self](const std::string& fingerprint) {
        if (self) self->onSynced(fingerprint);
    };
    // The screens' holders change on the next turn of the event loop, never inside the
    // engine's own work.
    std::weak_ptr<SyncStatusIndicator> status = m_status;
    // Weak, so that an engine still winding down does not keep the screens' holders alive.
    std::weak_ptr<PeerLinkStatuses> peers = m_peers;
    std::weak_ptr<MediaSyncStatus> mediaStatus = m_media;
    hooks.onStatus = [self, status](const SyncEngineStatus& value) {
        // The value is captured by copy, since the reference is good only during the call. Whether
        // the holders still exist is checked when the turn comes, not when the report arrives.
        QTimer::singleShot(0, [self, status, value] {
            if (auto holder = status.lock(); self && holder) holder->set(value);
        });
    };
    hooks.onPeerStatus = [self, peers](const PeerLinkMap& value) {
        QTimer::singleShot(0, [self, peers, value] {
            if (auto holder = peers.lock(); self && holder) holder->set(value);
        });
    };
    hooks.onMediaProgress = [self, mediaStatus](const MediaSyncProgress& value,
                                                const std::optional<std::string>& peer) {
        QTimer::singleShot(0, [self, mediaStatus, value, peer] {
            if (auto holder = mediaStatus.lock(); self && holder) holder->set(value, peer);
        });
    };
    hooks.onApplied = [self] {
        if (self) self->onApplied();
    };
    hooks.onRevoked = [self] {
        // Out of the session's message handling first.
        QTimer::singleShot(0, [self] {
            if (self) detach(self.data(), self->wipeIfRevoked());
        });
    };
    return hooks;
}

QCoro::Task<void> VaultAutoSync::build() {
    QPointer<VaultAutoSync> self(this);
    QCoro::Task<std::optional<BuiltSyncEngine>> making = m_makeEngine(hooks());
    std::optional<BuiltSyncEngine> built = co_await std::move(making);
    // An empty result leaves no engine, and a later start() asks the factory again. An engine that
    // arrives after this object has gone is dropped here unstarted, before its keep.
    if (!self || !built) co_return;

    m_keep = std::move(built->keep);
    m_engine = std::move(built->engine);
    std::shared_ptr<VaultRepository> repository = m_keep->repository;
    m_hookedRepository = repository;
    // Hooked before the engine starts, so that an edit made while that start is still waiting is
    // already noticed. The token is what stop() and the destructor hand back to remove the hook.
    m_hookToken = repository->setOnChange([self] {
        if (self) self->markChanged();
    });

    logLine(m_keep->sessionParts->authorityKey ? "OSTREL-SYNC autosync starting (authority=true)"
                                               : "OSTREL-SYNC autosync starting (authority=false)");
    // The engine starts each way on its own and never fails as a whole; should it throw
    // all the same, it is dropped rather than kept half-started, so the next start builds
    // a new one.
    AutoSyncService* engine = m_engine.get();
    // C++ allows no co_await inside a catch block, so the exception is carried out of it and the
    // engine is stopped afterwards.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> starting = engine->start();
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // During the wait a stop() may have taken this engine away and another start put a new one
        // in its place; only the engine that failed may be stopped here.
        if (self && m_engine.get() == engine) {
            QCoro::Task<void> stopping = stop();
            co_await std::move(stopping);
        }
        std::rethrow_exception(failure);
    }
    logLine("OSTREL-SYNC autosync started");
}

QCoro::Task<> VaultAutoSync::stop() {
    QPointer<VaultAutoSync> self(this);
    m_changeTimer.reset();
    m_changePending = false;
    m_starting = false;
    if (m_hookedRepository && m_hookToken) m_hookedRepository->clearOnChange(*m_hookToken);
    m_hookedRepository.reset();
    m_hookToken.reset();
    // Both are moved out before the first wait: calls that come in while the engine is stopping
    // find none, and a second stop() returns below. After the wait only these locals are used, so
    // this object may be gone by then.
    std::unique_ptr<AutoSyncService> engine = std::move(m_engine);
    std::shared_ptr<SyncEngineKeep> keep = std::move(m_keep);
    if (!engine) co_return;
    QCoro::Task<void> stopping = engine->stop();
    co_await std::move(stopping);
    // Sessions may still be unwinding inside this turn of the event loop.
    engine.release()->deleteLater();
    // The empty callback matters for its capture alone, which holds the keep past the end of this
    // coroutine.
    QTimer::singleShot(0, [keep] {});
}

QCoro::Task<> VaultAutoSync::wake() {
    // Unlike syncNow(), this does not build an engine when there is none.
    if (!m_engine) co_return;
    QCoro::Task<void> waking = m_engine->wake(false);
    co_await std::move(waking);
}

QCoro::Task<> VaultAutoSync::syncNow() {
    QPointer<VaultAutoSync> self(this);
    if (!m_engine) {
        QCoro::Task<> starting = start();
        co_await std::move(starting);
        if (!self) co_return;
    }
    // start() also returns quietly when it failed, when there was nothing to sync or when another
    // start is under way, so the engine may still be missing.
    if (!m_engine) co_return;
    QCoro::Task<void> waking = m_engine->wake(true);
    co_await std::move(waking);
}

QCoro::Task<> VaultAutoSync::notifyRemoved(Bytes deviceKey) {
    if (!m_engine) co_return;
    QCoro::Task<void> notifying = m_engine->sessions().notifyRevoked(std::move(deviceKey));
    co_await std::move(notifying);
}

void VaultAutoSync::markChanged() {
    // Edits at 0, 100 and 200 ms give two syncs: one at 0, from the first edit, and one at 500,
    // since each edit replaces the timer. Then the flag is cleared, and the next edit again syncs
    // at once.
    if (!m_changePending && m_engine) detach(m_engine.get(), m_engine->syncNow());
    m_changePending = true;
    m_changeTimer = m_options.timers->once(kChangeDelay, [this] {
        m_changePending = false;
        if (m_engine) detach(m_engine.get(), m_engine->syncNow());
    });
}

// ---- Reports ----

void VaultAutoSync::onSynced(const std::string& fingerprint) {
    const std::int64_t now = m_options.nowMs();
    const auto last = m_syncedAt.find(fingerprint);
    // Reports at 0, 30 000 and 60 000 ms record the first and the third. The skipped one does not
    // move the stored time, so a peer that syncs constantly is still recorded.
    if (last != m_syncedAt.end() && now - last->second < kSyncedHistoryGapMs) return;
    m_syncedAt[fingerprint] = now;
    try {
        m_services->recordSynced(fingerprint);
    } catch (...) {
        qCWarning(lcHistory, "recording a sync in the history failed: %s",
                  currentFailure().c_str());
    }
}

void VaultAutoSync::onApplied() {
    // Detached: afterApplied() does not wait for the directory to be reconciled, and a failure of
    // one does not hold back the other.
    detach(this, reconcileDirectory());
    try {
        m_services->afterApplied();
    } catch (...) {
        qCWarning(lcSync, "updating after a sync applied changes failed: %s",
                  currentFailure().c_str());
    }
}

QCoro::Task<void> VaultAutoSync::reconcileDirectory() {
    // The rest of the coroutine uses only this copy, so it can finish after the object has gone.
    std::shared_ptr<AutoSyncServices> services = m_services;
    try {
        QCoro::Task<std::shared_ptr<MembershipService>> gettingMembership = services->membership();
        std::shared_ptr<MembershipService> membership = co_await std::move(gettingMembership);
        QCoro::Task<std::shared_ptr<link::PeerStore>> gettingPeers = services->peerStore();
        std::shared_ptr<link::PeerStore> peers = co_await std::move(gettingPeers);
        QCoro::Task<void> reconciling = membership->reconcileDirectory(*peers);
        co_await std::move(reconciling);
    } catch (...) {
        qCWarning(lcSync, "reconciling the device directory failed: %s", currentFailure().c_str());
    }
}

QCoro::Task<void> VaultAutoSync::wipeIfRevoked() {
    QPointer<VaultAutoSync> self(this);
    std::shared_ptr<AutoSyncServices> services = m_services;
    bool revoked = false;
    try {
        QCoro::Task<std::shared_ptr<VaultRepository>> gettingRepository = services->repository();
        std::shared_ptr<VaultRepository> repository = co_await std::move(gettingRepository);
        revoked = repository->isDeviceRevoked();
    } catch (...) {
        // Unreadable: the recorded mark makes the next unlock wipe the device.
        co_return;
    }
    if (!revoked || !self) co_return;
    // The engine is stopped first, so that it is not syncing a vault that is being erased.
    QCoro::Task<> stopping = stop();
    co_await std::move(stopping);
    // Runs through the local services even if this object went during the stop. The result is not
    // looked at: the removed-device screen and the signal follow either way.
    QCoro::Task<bool> wiping = services->wipeDevice();
    co_await std::move(wiping);
    if (!self) co_return;
    services->showRemoved();
    emit wiped();
}

}  // namespace ostrel
