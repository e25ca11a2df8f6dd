#pragma once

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

class PairingHandshake;

// What a QR run shares, shown or scanned: its start, which ends the run before it, the
// guarded flow runner, the link with the code's secret, and the failure that ends it.
class PairingQrRun {
public:
    using Ticket = PairingRun::Ticket;

    // A QR run's own steps: they return the text the run fails with, or nothing when it
    // went on to the link or ended otherwise.
    using Flow = std::function<QCoro::Task<std::optional<QString>>()>;

    PairingQrRun(PairingRun& run, PairingHandshake& handshake) : m_run(run), m_handshake(handshake) {}
    PairingRun& run() const { return m_run; }

    // Ends whatever run came before; the new run's ticket, unless another run started
    // meanwhile.
    QCoro::Task<std::optional<Ticket>> begin();
    // Holds the controller alive, publishes the run's first state and, on an adding
    // device, refuses unless the vault was opened with the master password; then runs the
    // flow. Its failure text, or `dropped` when it throws, fails the run.
    QCoro::Task<void> runFlow(Ticket t, PairingState fresh, QString dropped, Flow flow);
    // On to the handshake over the channel the code led to, bound to the code's secret.
    QCoro::Task<void> onLink(Ticket t, std::unique_ptr<link::MessageChannel> channel, bool iConnected,
                             bool isJoiner, Bytes binding);
    // Ends the run with `text` as its failure.
    QCoro::Task<void> fail(Ticket t, QString text);

private:
    PairingRun& m_run;
    PairingHandshake& m_handshake;
};

}  // namespace ostrel
