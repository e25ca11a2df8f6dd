/*
 * Joins the parts of device pairing around one shared m_run, which is built with the services and
 * this state holder. The joining and QR parts are built on the same handshake, so every way of
 * starting leads to it.
 */
#include "application/features/pairing/controller/pairing.h"

// The state holder: each call goes to the part that does it; the end of the controller
// ends the run and takes the host beacon down.
namespace ostrel {

// The services must not be null, as they are dereferenced here. Members are initialised in the
// order the class declares them, so each part must be declared after those passed to it.
Pairing::Pairing(std::shared_ptr<PairingServices> services, QObject* parent)
    : PairingStateHolder(parent),
      m_services(std::move(services)),
      m_hostBeacon(*m_services),
      m_run(*m_services, *this),
      m_handover(m_run),
      m_handshake(m_run, m_handover),
      m_join(m_run, m_handshake),
      m_qrRun(m_run, m_handshake),
      m_qrShow(m_qrRun),
      m_qrScan(m_qrRun) {
    // m_join is built from m_handshake, so the handshake can reach back to it only through a
    // callback set once both exist.
    m_handshake.setRetryJoin([this](PairingRun::Ticket t) { return m_join.retryAfterBreak(t); });
}

Pairing::~Pairing() = default;

QCoro::Task<void> Pairing::joinAuto() { return m_join.joinAuto(); }

QCoro::Task<void> Pairing::retry() { return m_join.retry(); }

QCoro::Task<crypto::UnlockOutcome> Pairing::completeJoin(std::string password, QString name) {
    return m_join.completeJoin(std::move(password), std::move(name));
}

std::chrono::milliseconds Pairing::joinLockoutRemaining() const { return m_join.lockoutRemaining(); }

QCoro::Task<void> Pairing::handleLink(std::unique_ptr<link::MessageChannel> channel, bool iConnected) {
    return m_handshake.handleLink(std::move(channel), iConnected);
}

QCoro::Task<bool> Pairing::submitCode(QString text) { return m_handshake.submitCode(std::move(text)); }

QCoro::Task<void> Pairing::answerReplace(bool replace) { return m_handshake.answerReplace(replace); }

void Pairing::resetForNewSession() {
    const PairingPhase phase = state().phase;
    // A run under way keeps its state; only an idle, done or failed one is replaced by a fresh
    // PairingState.
    if (phase != PairingPhase::idle && phase != PairingPhase::done && phase != PairingPhase::failed) return;
    publish(PairingState{});
}

QCoro::Task<void> Pairing::startHostBeacon() { return m_hostBeacon.start(); }

QCoro::Task<void> Pairing::stopHostBeacon() { return m_hostBeacon.stop(); }

QCoro::Task<void> Pairing::accept() { return m_handshake.accept(); }

QCoro::Task<void> Pairing::cancel() { return m_handshake.cancel(); }

QCoro::Task<void> Pairing::pairByQrShow(bool isJoiner) { return m_qrShow.pairByShowing(isJoiner); }

QCoro::Task<void> Pairing::pairByQrScan(link::QrHandshakeMessage message, bool isJoiner) {
    return m_qrScan.pairByScan(std::move(message), isJoiner);
}

QCoro::Task<void> Pairing::pairByQrText(QString text, bool isJoiner) {
    return m_qrScan.pairByText(std::move(text), isJoiner);
}

// Both dispose calls run before the first wait, so the run and the beacon are told of the end
// before teardown begins.
QCoro::Task<void> Pairing::dispose() {
    m_run.dispose();
    m_hostBeacon.dispose();
    // Copied to a local because the controller may be gone when teardown returns; the flag is then
    // checked before a member is touched again.
    const std::shared_ptr<bool> alive = m_run.alive();
    QCoro::Task<void> tearing = m_run.teardown();
    co_await std::move(tearing);
    if (!*alive) co_return;
    QCoro::Task<void> stopping = stopHostBeacon();
    co_await std::move(stopping);
}

}  // namespace ostrel
