#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_run.h"

namespace ostrel {

// After the mutual confirm: on the adding device the question before it replaces a
// member, the new device's admission to the directory and the whole vault sent over the
// link; on the new device, receiving that vault.
class PairingHandover {
public:
    using Ticket = PairingRun::Ticket;

    explicit PairingHandover(PairingRun& run) : m_run(run) {}

    // The confirm and what follows it; throws what breaks the run.
    QCoro::Task<void> acceptRun(Ticket t);

private:
    PairingRun& m_run;
};

}  // namespace ostrel
