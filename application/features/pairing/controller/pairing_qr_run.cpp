/*
 * Gives shown and scanned QR runs their common frame: begin() replaces the earlier run, runFlow()
 * runs the caller's steps, and fail() tears down and publishes the error. The ticket from begin()
 * has to accompany each later call, since it decides whether a failure may still be published.
 */
#include "application/features/pairing/controller/pairing_qr_run.h"

#include "application/features/pairing/controller/pairing_handshake.h"

namespace ostrel {

QCoro::Task<void> PairingQrRun::fail(Ticket t, QString text) {
    if (!t.current()) co_return;
    ++m_run.held().refreshGeneration;
    m_run.setAutomatic(false);
    QCoro::Task<void> tearing = m_run.teardown();
    co_await std::move(tearing);
    // Teardown waits, and a run started meanwhile must not have this failure written over its
    // state.
    if (!t.current()) co_return;
    PairingState::Changes changes;
    changes.phase = PairingPhase::failed;
    changes.error = text;
    m_run.change(changes);
    m_run.releaseAlive();
}

QCoro::Task<std::optional<PairingQrRun::Ticket>> PairingQrRun::begin() {
    // Whatever run this replaces (an automatic search still climbing, this device's own
    // show) ends here, so neither its failure, its retries nor a link it still makes
    // touch the new run.
    const Ticket t = m_run.newRun();
    m_run.setAutomatic(false);
    QCoro::Task<void> ending = m_run.teardown();
    co_await std::move(ending);
    if (!t.current()) co_return std::nullopt;
    co_return t;
}

QCoro::Task<void> PairingQrRun::runFlow(Ticket t, PairingState fresh, QString dropped, Flow flow) {
    m_run.holdAlive();
    // Read now, because the state is moved away on the next line.
    const bool isJoiner = fresh.isJoiner;
    m_run.publish(std::move(fresh));
    std::optional<QString> failText;
    if (!isJoiner && !m_run.canAdd()) {
        failText = PairingRun::kMasterOnly;
    } else {
        try {
            QCoro::Task<std::optional<QString>> running = flow();
            failText = co_await std::move(running);
        } catch (...) {
            // A coroutine cannot await inside a catch block, so the text is only noted here and
            // the run is failed below.
            failText = std::move(dropped);
        }
    }
    if (failText) {
        QCoro::Task<void> failing = fail(t, *failText);
        co_await std::move(failing);
    }
}

QCoro::Task<void> PairingQrRun::onLink(Ticket t, std::unique_ptr<link::MessageChannel> channel, bool iConnected,
                                       bool isJoiner, Bytes binding) {
    return m_handshake.onLink(t, std::move(channel), iConnected, isJoiner, std::move(binding));
}

}  // namespace ostrel
