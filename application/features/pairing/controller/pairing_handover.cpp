#include "application/features/pairing/controller/pairing.h"

#include "application/core/async/detach.h"
#include "application/features/pairing/controller/pairing_steps.h"
#include "link/pairing/device_link.h"

// After the mutual confirm: on the adding device the question before it replaces a member,
// the new device's admission to the directory and the whole vault sent over the link; on
// the new device, receiving that vault.
namespace ostrel {

using pairing_steps::bestEffort;
using pairing_steps::PeerDidNotConfirm;

QCoro::Task<void> Pairing::acceptRun(Ticket t) {
    std::shared_ptr<link::DeviceLink> link = m_link;
    if (!link || !t.current()) co_return;
    const bool joiner = state().isJoiner;
    const link::PairedSession& session = link->session();
    if (!joiner) {
        // Handing over the vault and the device secret needs the master password's session.
        if (!canAdd()) throw std::runtime_error("the vault is not open with the master password");
        if (!m_replaceAnswered) {
            // The same machine paired before under an older key: adding it again removes
            // that member (which then erases itself), so the user sees which one and agrees.
            std::optional<StaleMember> stale;
            try {
                QCoro::Task<void> reconciling = m_services->reconcileDirectory();
                co_await std::move(reconciling);
                if (!t.current()) co_return;
                if (!session.peerDeviceSignature.empty()) {
                    QCoro::Task<std::optional<StaleMember>> finding =
                        m_services->staleMemberFor(session.peerDeviceSignature, session.peerIdentityKey);
                    stale = co_await std::move(finding);
                    // Two devices on one machine share its signature: this device is never
                    // the one a new device replaces.
                    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> gettingOwn = m_services->identity();
                    std::shared_ptr<const link::DeviceIdentity> own = co_await std::move(gettingOwn);
                    if (stale && stale->deviceKey == own->signingKeyPair.publicKey) stale.reset();
                }
            } catch (...) {
                stale.reset();
            }
            if (!t.current()) co_return;
            if (stale) {
                log("accept: asks before replacing a member");
                m_stale = std::move(stale);
                PairingState::Changes changes;
                changes.phase = PairingPhase::confirmAdd;
                changes.peerName = QString::fromStdString(session.peerName);
                changes.replacesDevice = std::optional<QString>(QString::fromStdString(m_stale->name));
                changes.clearError = true;
                publish(state().copyWith(changes));
                co_return;
            }
            m_replaceAnswered = true;
        }
        PairingState::Changes changes;
        changes.phase = PairingPhase::transferring;
        changes.clearError = true;
        publish(state().copyWith(changes));
    }

    QCoro::Task<bool> confirming = link->confirm();
    const bool confirmed = co_await std::move(confirming);
    if (!t.current()) co_return;
    log(confirmed ? "accept: confirm result=true" : "accept: confirm result=false");
    if (!confirmed) throw PeerDidNotConfirm();

    if (joiner) {
        PairingState::Changes changes;
        changes.phase = PairingPhase::transferring;
        changes.clearError = true;
        publish(state().copyWith(changes));

        QCoro::Task<void> receiving = m_services->receiveOnce(*link);
        co_await std::move(receiving);
        if (!t.current()) co_return;
        QCoro::Task<void> reconciling =
            bestEffort("bringing the directory up to date", [&] { return m_services->reconcileDirectory(); });
        co_await std::move(reconciling);
        if (!t.current()) co_return;
        QCoro::Task<void> tearing = teardown();
        co_await std::move(tearing);
        if (!t.current()) co_return;
        PairingState::Changes waiting;
        waiting.phase = PairingPhase::awaitingPassword;
        publish(state().copyWith(waiting));
        co_return;
    }

    // Membership: a failure here does not stop the copy.
    try {
        if (m_stale && m_replaceAnswered) {
            QCoro::Task<void> removing = m_services->removeMember(*m_stale);
            co_await std::move(removing);
        }
    } catch (...) {
        qWarning("OSTREL-PAIR removing the replaced device failed; the new one is added all the same");
    }
    if (!t.current()) co_return;
    try {
        QCoro::Task<void> admitting = m_services->admit(session.peerExchangeKey, session.peerIdentityKey,
                                                                session.peerName, session.peerDeviceSignature);
        co_await std::move(admitting);
    } catch (...) {
        qWarning("OSTREL-PAIR admitting the new device to the directory failed; the vault is sent all the same");
    }
    if (!t.current()) co_return;
    QCoro::Task<void> sending = m_services->sendFullVault(*link);
    co_await std::move(sending);
    if (!t.current()) co_return;
    recordHistory(state().peerName);
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!t.current()) co_return;
    m_automatic = false;
    PairingState::Changes finished;
    finished.phase = PairingPhase::done;
    publish(state().copyWith(finished));
    releaseAlive();
    detach(this, m_services->startAutoSync());
}

}  // namespace ostrel
