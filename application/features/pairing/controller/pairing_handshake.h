#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_run.h"
#include "crypto/primitives/bytes.h"
#include "link/transport/message_channel.h"

namespace ostrel {

class PairingHandover;

// From a channel that reached the other device to the mutual confirm, on either side: the
// handshake, the code (or the QR's binding), the confirm itself; and how a run breaks or
// is cancelled. What follows the confirm is the hand-over's.
class PairingHandshake {
public:
    using Ticket = PairingRun::Ticket;

    // A failed join's messages on the new device.
    static inline const QString kPeerDidNotConfirm = QStringLiteral(
        "The other device didn't confirm. Start \"Add a device\" there again and retry.");
    static inline const QString kCouldNotReach = QStringLiteral(
        "Couldn't reach your other device. Make sure both are unlocked, close together, and have Bluetooth on (or "
        "are on the same Wi-Fi), then try again.");
    static inline const QString kConnectionDropped = QStringLiteral(
        "The connection dropped before pairing finished. Bring the devices closer together and try again.");

    // What an automatic join whose connection failed does next: true when it went on
    // (another attempt, or a cancel during the pause before it), false when it gives up.
    using RetryJoin = std::function<QCoro::Task<bool>(Ticket t)>;

    PairingHandshake(PairingRun& run, PairingHandover& handover) : m_run(run), m_handover(handover) {}
    void setRetryJoin(RetryJoin retry) { m_retryJoin = std::move(retry); }

    // The handshake over a reached channel, then the code, the QR-bound confirmation or,
    // with a trusted peer, the confirm at once. `bindingSecret` is the QR's secret.
    QCoro::Task<void> onLink(Ticket t, std::unique_ptr<link::MessageChannel> channel, bool iConnected,
                             bool isJoiner, std::optional<Bytes> bindingSecret);
    // Adding device: a channel that reached this device's pairing presence.
    QCoro::Task<void> handleLink(std::unique_ptr<link::MessageChannel> channel, bool iConnected);
    QCoro::Task<bool> submitCode(QString text);
    QCoro::Task<void> accept();
    QCoro::Task<void> answerReplace(bool replace);
    QCoro::Task<void> cancel();
    // Runs a step of the run; its failure breaks the run.
    QCoro::Task<void> breakingOn(Ticket t, QCoro::Task<void> work);

private:
    enum class BreakCause { peerDidNotConfirm, unreachable, dropped };

    // The mutual confirm and what follows; failures break the run.
    QCoro::Task<void> acceptGuarded(Ticket t);
    QCoro::Task<void> onBreak(Ticket t, std::exception_ptr error);
    // Adding device waiting for its user (code entry, confirmation): nobody reads the link
    // then, so its end is watched, and a new device that went away ends the run.
    void breakWhenChannelEnds(Ticket t);

    PairingRun& m_run;
    PairingHandover& m_handover;
    RetryJoin m_retryJoin;
};

}  // namespace ostrel
