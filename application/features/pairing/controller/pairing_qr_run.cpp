#include "application/features/pairing/controller/pairing.h"

#include "application/features/pairing/controller/pairing_steps.h"
#include "link/lan/purpose_gateway.h"
#include "link/transport/lan_listener.h"

// What a QR run shares, shown or scanned: its start, which ends the run before it, the
// guarded flow runner and the failure that ends it.
namespace ostrel {

// ---- QR codes ----

QCoro::Task<void> Pairing::qrFail(Ticket t, QString text) {
    if (!t.current()) co_return;
    ++m_refreshGeneration;
    m_automatic = false;
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!t.current()) co_return;
    PairingState::Changes changes;
    changes.phase = PairingPhase::failed;
    changes.error = text;
    publish(state().copyWith(changes));
    releaseAlive();
}

QCoro::Task<std::optional<Pairing::Ticket>> Pairing::beginQrRun() {
    // Whatever run this replaces (an automatic search still climbing, this device's own
    // show) ends here, so neither its failure, its retries nor a link it still makes
    // touch the new run.
    const Ticket t = newRun();
    m_automatic = false;
    m_retryCount = 0;
    QCoro::Task<void> ending = teardown();
    co_await std::move(ending);
    if (!t.current()) co_return std::nullopt;
    co_return t;
}

QCoro::Task<void> Pairing::runQrFlow(Ticket t, PairingState fresh, QString dropped, QrFlow flow) {
    holdAlive();
    const bool isJoiner = fresh.isJoiner;
    publish(std::move(fresh));
    std::optional<QString> failText;
    if (!isJoiner && !canAdd()) {
        failText = kMasterOnly;
    } else {
        try {
            QCoro::Task<std::optional<QString>> running = flow();
            failText = co_await std::move(running);
        } catch (...) {
            failText = std::move(dropped);
        }
    }
    if (failText) {
        QCoro::Task<void> failing = qrFail(t, *failText);
        co_await std::move(failing);
    }
}

bool Pairing::stillCurrent(const Ticket& t, std::unique_ptr<link::MessageChannel>& channel) {
    if (t.current()) return true;
    link::dropChannel(std::move(channel));
    return false;
}

}  // namespace ostrel
