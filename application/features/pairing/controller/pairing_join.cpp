#include "application/features/pairing/controller/pairing.h"

#include "application/features/pairing/controller/pairing_steps.h"
#include "link/lan/purpose_gateway.h"
#include "application/data/repositories/guess_lockout.h"
#include "link/lan/connect_ladder.h"

// The new device's side: the automatic search for the adding device and its retries, and
// the master password that opens the received vault and finishes the join.
namespace ostrel {

using pairing_steps::bestEffort;
using pairing_steps::NoTransportReached;
using pairing_steps::RunEnded;

// ---- Automatic join ----

QCoro::Task<void> Pairing::joinAuto() {
    log(state().busy() ? "joinAuto entered busy=true" : "joinAuto entered busy=false");
    if (state().busy() || m_disposed) co_return;
    m_automatic = true;
    m_retryCount = 0;
    m_peerCancelled = false;
    const Ticket t = newRun();
    QCoro::Task<void> attempt = attemptJoin(t);
    co_await std::move(attempt);
}

QCoro::Task<void> Pairing::retry() {
    // Only a failed automatic join is searched again: a failed QR run, or one on the
    // adding side, must never turn into a join that overwrites this device's vault.
    if (!m_automatic || state().busy() || !state().isJoiner || m_disposed) co_return;
    m_retryCount = 0;
    m_peerCancelled = false;
    const Ticket t = newRun();
    QCoro::Task<void> attempt = attemptJoin(t);
    co_await std::move(attempt);
}

QCoro::Task<void> Pairing::attemptJoin(Ticket t) {
    holdAlive();
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    fresh.isJoiner = true;
    if (m_retryCount >= 1) {
        fresh.error = m_peerCancelled ? cancelledReconnectingText(m_retryCount) : reconnectingText(m_retryCount);
    }
    publish(std::move(fresh));
    QCoro::Task<void> running = breakingOn(t, reachAndLink(t));
    co_await std::move(running);
}

QCoro::Task<void> Pairing::reachAndLink(Ticket t) {
    QCoro::Task<std::pair<std::unique_ptr<link::MessageChannel>, bool>> reaching = joinTransportAuto(t);
    auto reached = co_await std::move(reaching);
    QCoro::Task<void> linking = onLink(t, std::move(reached.first), reached.second, true, std::nullopt);
    co_await std::move(linking);
}

QCoro::Task<std::pair<std::unique_ptr<link::MessageChannel>, bool>> Pairing::joinTransportAuto(Ticket t) {
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> getting = m_services->identity();
    std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
    if (!t.current()) throw RunEnded();
    m_ladder = m_services->makeLadder(identity);
    link::ConnectLadder* ladder = m_ladder.get();
    QCoro::Task<std::optional<link::ConnectLadder::Link>> climbing =
        ladder->climb([t, this](link::ConnectVia via, link::ConnectStatus status) {
            if (t.current()) reportRung(via, status);
        });
    std::optional<link::ConnectLadder::Link> reached = co_await std::move(climbing);
    if (!t.current()) {
        if (reached) link::dropChannel(std::move(reached->channel));
        throw RunEnded();
    }
    if (!reached || !reached->channel) throw NoTransportReached();
    co_return std::make_pair(std::move(reached->channel), reached->iConnected);
}

void Pairing::reportRung(link::ConnectVia via, link::ConnectStatus status) {
    if (state().phase != PairingPhase::connecting) return;
    log(status == link::ConnectStatus::connected ? "rung connected"
        : status == link::ConnectStatus::failed  ? "rung failed"
                                                 : "rung trying");
    const PairingTransport transport = pairingTransportOf(via);
    auto transports = state().transports;
    transports[transport] = status;
    PairingState::Changes changes;
    changes.transports = std::move(transports);
    if (status == link::ConnectStatus::connected) changes.transport = transport;
    publish(state().copyWith(changes));
}

// ---- Finishing the join ----

std::chrono::milliseconds Pairing::joinLockoutRemaining() const {
    const std::unique_ptr<GuessLockout> policy = m_services->lockout();
    return std::chrono::milliseconds(policy ? policy->remaining() : 0);
}

QCoro::Task<crypto::UnlockOutcome> Pairing::completeJoin(std::string password, QString name) {
    if (state().phase != PairingPhase::awaitingPassword) co_return crypto::UnlockOutcome{crypto::UnlockFailure{}};
    // The received vault is guessed at through the same escalating lock-out as the
    // unlock screen, counted in the same rows.
    std::unique_ptr<GuessLockout> policy = m_services->lockout();
    if (policy && !policy->canAttempt()) co_return crypto::UnlockOutcome{crypto::UnlockFailure{}};
    const Ticket t = ticket();
    const std::shared_ptr<bool> alive = m_alive;
    QCoro::Task<crypto::UnlockOutcome> unlocking = m_services->unlock(std::move(password));
    crypto::UnlockOutcome outcome = co_await std::move(unlocking);
    if (!*alive) co_return outcome;
    policy = m_services->lockout();
    if (policy) {
        if (std::holds_alternative<crypto::UnlockFailure>(outcome)) {
            policy->recordFailure();
        } else {
            policy->recordSuccess();
        }
    }
    if (!std::holds_alternative<crypto::UnlockSuccess>(outcome) || !t.current()) co_return outcome;

    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) {
        QCoro::Task<void> renaming =
            bestEffort("renaming this device", [&] { return m_services->renameDevice(trimmed.toStdString()); });
        co_await std::move(renaming);
        if (!*alive) co_return outcome;
        QCoro::Task<void> reconciling =
            bestEffort("bringing the directory up to date", [&] { return m_services->reconcileDirectory(); });
        co_await std::move(reconciling);
        if (!*alive) co_return outcome;
        QCoro::Task<void> syncing = bestEffort("the first sync", [&] { return m_services->syncNow(); });
        co_await std::move(syncing);
        if (!*alive || !t.current()) co_return outcome;
    }
    m_services->openSession(std::move(std::get<crypto::UnlockSuccess>(outcome).session));
    recordHistory(state().peerName);
    m_automatic = false;
    PairingState::Changes finished;
    finished.phase = PairingPhase::done;
    publish(state().copyWith(finished));
    releaseAlive();
    co_return outcome;
}

}  // namespace ostrel
