#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <QString>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_run.h"
#include "crypto/vault/unlock_outcome.h"
#include "link/rendezvous/connect_ladder.h"
#include "link/transport/message_channel.h"

namespace ostrel {

class PairingHandshake;

// The new device's side: the automatic search for the adding device and its retries, and
// the master password that opens the received vault and finishes the join.
class PairingJoin {
public:
    using Ticket = PairingRun::Ticket;

    // Automatic attempts after the first one of a join.
    static constexpr int kMaxRetries = 4;
    static constexpr std::chrono::milliseconds kRetryPause{2000};
    // "Connection lost — reconnecting (try 2 of 4)…"
    static QString reconnectingText(int attempt);

    PairingJoin(PairingRun& run, PairingHandshake& handshake) : m_run(run), m_handshake(handshake) {}

    QCoro::Task<void> joinAuto();
    QCoro::Task<void> retry();
    // After an automatic join's connection failed: pauses and tries again, unless it has
    // tried often enough; true when it went on.
    QCoro::Task<bool> retryAfterBreak(Ticket t);
    QCoro::Task<crypto::UnlockOutcome> completeJoin(std::string password, QString name);
    std::chrono::milliseconds lockoutRemaining() const;

private:
    QCoro::Task<void> attemptJoin(Ticket t);
    QCoro::Task<void> reachAndLink(Ticket t);
    // The channel the search reached, and whether this device dialled it.
    QCoro::Task<std::pair<std::unique_ptr<link::MessageChannel>, bool>> reach(Ticket t);
    void reportRung(link::ConnectVia via, link::ConnectStatus status);

    PairingRun& m_run;
    PairingHandshake& m_handshake;
    int m_retryCount = 0;
};

}  // namespace ostrel
