/*
 * Carries a run from the mutual confirm to its end, on whichever side this device is. The adding
 * device first looks for an older member on the same machine and may stop to ask about it; it then
 * confirms, updates the directory and sends the vault. The new device confirms, receives the vault
 * and stops at the password. Both work on the link held by the shared run and check the ticket
 * after their waits, so a run that was cancelled or replaced changes nothing further. What is
 * thrown here reaches the handshake's `breakingOn`, which breaks the run.
 */
#include "application/features/pairing/controller/pairing_handover.h"

#include "application/core/async/detach.h"
#include "application/features/pairing/controller/pairing_steps.h"
#include "link/pairing/device_link.h"

namespace ostrel {

using pairing_steps::bestEffort;
using pairing_steps::PeerDidNotConfirm;

QCoro::Task<void> PairingHandover::acceptRun(Ticket t) {
    // An own reference, so the link and the `session` reference taken from it outlive the waits
    // below even if the run lets go of its copy meanwhile.
    std::shared_ptr<link::DeviceLink> link = m_run.held().link;
    if (!link || !t.current()) co_return;
    PairingServices& services = m_run.services();
    // Reset in place when another run starts: what it holds after a wait is this run's
    // only while the ticket is current.
    PairingReplaceQuestion& question = m_run.replaceQuestion();
    const bool joiner = m_run.state().isJoiner;
    const link::PairedSession& session = link->session();
    if (!joiner) {
        // Handing over the vault and the device secret needs the master password's session.
        if (!m_run.canAdd()) throw std::runtime_error("the vault is not open with the master password");
        if (!question.answered) {
            // The same machine paired before under an older key: adding it again removes
            // that member (which then erases itself), so the user sees which one and agrees.
            std::optional<StaleMember> stale;
            try {
                QCoro::Task<void> reconciling = services.reconcileDirectory();
                co_await std::move(reconciling);
                if (!t.current()) co_return;
                if (!session.peerDeviceSignature.empty()) {
                    // Looked up only with a signature to match by; a peer that sent none is added
                    // without the question.
                    QCoro::Task<std::optional<StaleMember>> finding =
                        services.staleMemberFor(session.peerDeviceSignature, session.peerIdentityKey);
                    stale = co_await std::move(finding);
                    // Two devices on one machine share its signature: this device is never
                    // the one a new device replaces.
                    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> gettingOwn = services.identity();
                    std::shared_ptr<const link::DeviceIdentity> own = co_await std::move(gettingOwn);
                    if (stale && stale->deviceKey == own->signingKeyPair.publicKey) stale.reset();
                }
            } catch (...) {
                // The lookup is optional: if a step of it fails, no member is named, so none is
                // asked about or removed and the adding goes on.
                stale.reset();
            }
            if (!t.current()) co_return;
            if (stale) {
                m_run.log("accept: asks before replacing a member");
                // Stored before the phase changes, because `answerReplace` accepts an answer only
                // when it finds a stale member here.
                question.stale = std::move(stale);
                PairingState::Changes changes;
                changes.phase = PairingPhase::confirmAdd;
                changes.peerName = QString::fromStdString(session.peerName);
                changes.replacesDevice = std::optional<QString>(QString::fromStdString(question.stale->name));
                changes.clearError = true;
                m_run.change(changes);
                // Nothing has been confirmed yet. On a yes, `answerReplace` sets `answered` and
                // calls this function again from the top, which then skips the question and goes
                // on to the confirm.
                co_return;
            }
            // No question was needed. `stale` stays empty, so the removal further down is skipped
            // although `answered` is set.
            question.answered = true;
        }
        PairingState::Changes changes;
        changes.phase = PairingPhase::transferring;
        changes.clearError = true;
        m_run.change(changes);
    }

    QCoro::Task<bool> confirming = link->confirm();
    const bool confirmed = co_await std::move(confirming);
    if (!t.current()) co_return;
    m_run.log(confirmed ? "accept: confirm result=true" : "accept: confirm result=false");
    // Kept apart from other failures by its type: `onBreak` does not retry an automatic join after
    // it.
    if (!confirmed) throw PeerDidNotConfirm();

    if (joiner) {
        PairingState::Changes changes;
        // Only now does the new device leave its earlier phase, so a code it shows stays on screen
        // until the other side has confirmed.
        changes.phase = PairingPhase::transferring;
        changes.clearError = true;
        m_run.change(changes);

        // Unlike the directory update after it, a failure here breaks the run: without the vault
        // there is nothing to unlock.
        QCoro::Task<void> receiving = services.receiveOnce(*link);
        co_await std::move(receiving);
        if (!t.current()) co_return;
        QCoro::Task<void> reconciling =
            bestEffort("bringing the directory up to date", [&] { return services.reconcileDirectory(); });
        co_await std::move(reconciling);
        if (!t.current()) co_return;
        QCoro::Task<void> tearing = m_run.teardown();
        co_await std::move(tearing);
        if (!t.current()) co_return;
        PairingState::Changes waiting;
        // The link is no longer needed, but the run is not finished: `completeJoin` still has to
        // open the vault. From this phase on `onBreak` ignores late errors.
        waiting.phase = PairingPhase::awaitingPassword;
        m_run.change(waiting);
        co_return;
    }

    // Membership: a failure here does not stop the copy.
    try {
        // Both are needed: `stale` alone means the user was asked but has not agreed. The old
        // member goes before the new one is admitted.
        if (question.stale && question.answered) {
            QCoro::Task<void> removing = services.removeMember(*question.stale);
            co_await std::move(removing);
        }
    } catch (...) {
        qWarning("OSTREL-PAIR removing the replaced device failed; the new one is added all the same");
    }
    if (!t.current()) co_return;
    try {
        QCoro::Task<void> admitting = services.admit(session.peerExchangeKey, session.peerIdentityKey,
                                                     session.peerName, session.peerDeviceSignature);
        co_await std::move(admitting);
    } catch (...) {
        qWarning("OSTREL-PAIR admitting the new device to the directory failed; the vault is sent all the same");
    }
    if (!t.current()) co_return;
    // Not caught here, unlike the two directory steps: if the vault cannot be sent, the run breaks
    // and `done` is never reached.
    QCoro::Task<void> sending = services.sendFullVault(*link);
    co_await std::move(sending);
    if (!t.current()) co_return;
    m_run.recordHistory(m_run.state().peerName);
    QCoro::Task<void> tearing = m_run.teardown();
    co_await std::move(tearing);
    if (!t.current()) co_return;
    m_run.setAutomatic(false);
    PairingState::Changes finished;
    finished.phase = PairingPhase::done;
    m_run.change(finished);
    m_run.releaseAlive();
    // Detached, so the finished run does not wait for the sync to start.
    detach(&m_run.holder(), services.startAutoSync());
}

}  // namespace ostrel
