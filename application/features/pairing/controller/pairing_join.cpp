/*
 * Takes a new device through an automatic join: it climbs a ladder of connection ways until one
 * yields a channel, hands that channel to the handshake, and later opens the received vault with
 * the master password. joinAuto() and retry() each start a new run, and the search tests that
 * run's ticket after its waits, so an overtaken attempt stops. The password step works only once
 * the state has reached awaitingPassword. State and held resources live in PairingRun; this class
 * itself keeps just the retry count.
 */
#include "application/features/pairing/controller/pairing_join.h"

#include "application/data/repositories/guess_lockout.h"
#include "application/features/pairing/controller/pairing_handshake.h"
#include "application/features/pairing/controller/pairing_steps.h"
#include "link/rendezvous/purpose_gateway.h"

namespace ostrel {

using pairing_steps::bestEffort;
using pairing_steps::NoTransportReached;
using pairing_steps::RunEnded;
QString PairingJoin::reconnectingText(int attempt) {
    return QStringLiteral("Connection lost — reconnecting (try %1 of %2)…").arg(attempt).arg(kMaxRetries);
}

// ---- Automatic join ----

QCoro::Task<void> PairingJoin::joinAuto() {
    m_run.log(m_run.state().busy() ? "joinAuto entered busy=true" : "joinAuto entered busy=false");
    // Tested before newRun(), because a new ticket would make the running pairing's ticket stale.
    if (m_run.state().busy() || m_run.disposed()) co_return;
    m_run.setAutomatic(true);
    // Zero gives this join its full set of retries and keeps the reconnecting text off its first
    // attempt.
    m_retryCount = 0;
    const Ticket t = m_run.newRun();
    QCoro::Task<void> attempt = attemptJoin(t);
    co_await std::move(attempt);
}

QCoro::Task<void> PairingJoin::retry() {
    // Only a failed automatic join is searched again: a failed QR run, or one on the
    // adding side, must never turn into a join that overwrites this device's vault.
    if (!m_run.automatic() || m_run.state().busy() || !m_run.state().isJoiner || m_run.disposed()) co_return;
    m_retryCount = 0;
    const Ticket t = m_run.newRun();
    QCoro::Task<void> attempt = attemptJoin(t);
    co_await std::move(attempt);
}

// With kMaxRetries at 4, a join makes its first attempt plus four more; the next call finds the
// count at 4 and returns false. True also covers a run cancelled during the pause, so false means
// only that the retries are used up.
QCoro::Task<bool> PairingJoin::retryAfterBreak(Ticket t) {
    if (m_retryCount >= kMaxRetries) co_return false;
    ++m_retryCount;
    QCoro::Task<void> pausing = m_run.services().wait(kRetryPause);
    co_await std::move(pausing);
    // A cancel during the pause ends the join here.
    if (!t.current()) co_return true;
    QCoro::Task<void> attempt = attemptJoin(t);
    co_await std::move(attempt);
    co_return true;
}

QCoro::Task<void> PairingJoin::attemptJoin(Ticket t) {
    m_run.holdAlive();
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    fresh.isJoiner = true;
    // The phase stays connecting, so here the error field carries a notice rather than a failure:
    // a count of 2 reads "try 2 of 4".
    if (m_retryCount >= 1) fresh.error = reconnectingText(m_retryCount);
    m_run.publish(std::move(fresh));
    QCoro::Task<void> running = m_handshake.breakingOn(t, reachAndLink(t));
    co_await std::move(running);
}

QCoro::Task<void> PairingJoin::reachAndLink(Ticket t) {
    QCoro::Task<std::pair<std::unique_ptr<link::MessageChannel>, bool>> reaching = reach(t);
    auto reached = co_await std::move(reaching);
    // The two last arguments say that this device is the joiner and that there is no code secret
    // to bind to, unlike in a QR run.
    QCoro::Task<void> linking = m_handshake.onLink(t, std::move(reached.first), reached.second, true, std::nullopt);
    co_await std::move(linking);
}

QCoro::Task<std::pair<std::unique_ptr<link::MessageChannel>, bool>> PairingJoin::reach(Ticket t) {
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> getting = m_run.services().identity();
    std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
    // Without this test an overtaken run would put its ladder in the place of the newer run's.
    if (!t.current()) throw RunEnded();
    // Kept in the holdings so that teardown() can find the ladder and dispose of it while the
    // climb is still under way.
    m_run.held().ladder = m_run.services().makeLadder(identity);
    link::ConnectLadder* ladder = m_run.held().ladder.get();
    QCoro::Task<std::optional<link::ConnectLadder::Link>> climbing =
        ladder->climb([t, this](link::ConnectVia via, link::ConnectStatus status) {
            if (t.current()) reportRung(via, status);
        });
    std::optional<link::ConnectLadder::Link> reached = co_await std::move(climbing);
    if (!t.current()) {
        // The climb may succeed just as the run ends; nobody else owns that channel, so it is
        // dropped here.
        if (reached) link::dropChannel(std::move(reached->channel));
        throw RunEnded();
    }
    if (!reached || !reached->channel) throw NoTransportReached();
    co_return std::make_pair(std::move(reached->channel), reached->iConnected);
}

void PairingJoin::reportRung(link::ConnectVia via, link::ConnectStatus status) {
    // A rung that reports late must not alter the state once the join has moved past connecting.
    if (m_run.state().phase != PairingPhase::connecting) return;
    m_run.log(status == link::ConnectStatus::connected ? "rung connected"
              : status == link::ConnectStatus::failed  ? "rung failed"
                                                       : "rung trying");
    const PairingTransport transport = pairingTransportOf(via);
    // The change replaces the whole map, so it starts from a copy that keeps the other rungs'
    // statuses.
    auto transports = m_run.state().transports;
    transports[transport] = status;
    PairingState::Changes changes;
    changes.transports = std::move(transports);
    // Only a rung that connected becomes the run's transport; recordHistory() later takes its
    // label from it.
    if (status == link::ConnectStatus::connected) changes.transport = transport;
    m_run.change(changes);
}

// ---- Finishing the join ----

std::chrono::milliseconds PairingJoin::lockoutRemaining() const {
    const std::unique_ptr<GuessLockout> policy = m_run.services().lockout();
    return std::chrono::milliseconds(policy ? policy->remaining() : 0);
}

QCoro::Task<crypto::UnlockOutcome> PairingJoin::completeJoin(std::string password, QString name) {
    // Refused before the lock-out is consulted, so a call in the wrong phase does not count as a
    // guess.
    if (m_run.state().phase != PairingPhase::awaitingPassword) co_return crypto::UnlockOutcome{crypto::UnlockFailure{}};
    // The received vault is guessed at through the same escalating lock-out as the
    // unlock screen, counted in the same rows.
    std::unique_ptr<GuessLockout> policy = m_run.services().lockout();
    // A guess made during the lock-out is neither tried nor recorded, so it does not add to the
    // failures.
    if (policy && !policy->canAttempt()) co_return crypto::UnlockOutcome{crypto::UnlockFailure{}};
    const Ticket t = m_run.ticket();
    // The controller may be destroyed while a step waits. This shared flag outlives it, and after
    // each wait it has to be read before any member is touched.
    const std::shared_ptr<bool> alive = m_run.alive();
    QCoro::Task<crypto::UnlockOutcome> unlocking = m_run.services().unlock(std::move(password));
    crypto::UnlockOutcome outcome = co_await std::move(unlocking);
    if (!*alive) co_return outcome;
    policy = m_run.services().lockout();
    // The result is counted before the ticket is looked at, so cancelling the run during the
    // unlock does not spare a wrong guess.
    if (policy) {
        if (std::holds_alternative<crypto::UnlockFailure>(outcome)) {
            policy->recordFailure();
        } else {
            policy->recordSuccess();
        }
    }
    if (!std::holds_alternative<crypto::UnlockSuccess>(outcome) || !t.current()) co_return outcome;

    const QString trimmed = name.trimmed();
    // A name of blanks alone trims to nothing and skips the directory update and the first sync
    // along with the renaming. Between these steps only the alive flag is tested; a cancel takes
    // effect after the last one, before the session is opened.
    if (!trimmed.isEmpty()) {
        QCoro::Task<void> renaming =
            bestEffort("renaming this device", [&] { return m_run.services().renameDevice(trimmed.toStdString()); });
        co_await std::move(renaming);
        if (!*alive) co_return outcome;
        QCoro::Task<void> reconciling =
            bestEffort("bringing the directory up to date", [&] { return m_run.services().reconcileDirectory(); });
        co_await std::move(reconciling);
        if (!*alive) co_return outcome;
        QCoro::Task<void> syncing = bestEffort("the first sync", [&] { return m_run.services().syncNow(); });
        co_await std::move(syncing);
        if (!*alive || !t.current()) co_return outcome;
    }
    // The session is moved out of the outcome, so the caller still sees a success but must not use
    // the session in it.
    m_run.services().openSession(std::move(std::get<crypto::UnlockSuccess>(outcome).session));
    m_run.recordHistory(m_run.state().peerName);
    // From here on retry() refuses, so a finished join cannot be searched again.
    m_run.setAutomatic(false);
    PairingState::Changes finished;
    finished.phase = PairingPhase::done;
    m_run.change(finished);
    m_run.releaseAlive();
    co_return outcome;
}

}  // namespace ostrel
