#include "application/features/pairing/controller/pairing.h"

#include "application/features/pairing/controller/pairing_services.h"

namespace ostrel {

QString Pairing::reconnectingText(int attempt) {
    return QStringLiteral("Connection lost — reconnecting (try %1 of %2)…").arg(attempt).arg(kMaxRetries);
}

Pairing::Pairing(std::shared_ptr<PairingServices> services, QObject* parent)
    : PairingStateHolder(parent), m_services(std::move(services)) {}

Pairing::~Pairing() = default;

QCoro::Task<void> Pairing::joinAuto() { co_return; }
QCoro::Task<void> Pairing::retry() { co_return; }
QCoro::Task<crypto::UnlockOutcome> Pairing::completeJoin(std::string, QString) {
    co_return crypto::UnlockOutcome{crypto::UnlockFailure{}};
}
std::chrono::milliseconds Pairing::joinLockoutRemaining() const { return std::chrono::milliseconds::zero(); }
QCoro::Task<void> Pairing::handleLink(std::unique_ptr<link::MessageChannel> channel, bool) {
    if (channel) co_await channel->close();
}
QCoro::Task<bool> Pairing::submitCode(QString) { co_return false; }
QCoro::Task<void> Pairing::answerReplace(bool) { co_return; }
bool Pairing::canAdd() const { return false; }
void Pairing::resetForNewSession() {}
QCoro::Task<void> Pairing::startHostBeacon() { co_return; }
QCoro::Task<void> Pairing::stopHostBeacon() { co_return; }
QCoro::Task<void> Pairing::accept() { co_return; }
QCoro::Task<void> Pairing::cancel() { co_return; }
QCoro::Task<void> Pairing::pairByQrShow(bool) { co_return; }
QCoro::Task<void> Pairing::pairByQrScan(link::QrHandshakeMessage, bool) { co_return; }
QCoro::Task<void> Pairing::pairByQrText(QString, bool) { co_return; }
QCoro::Task<void> Pairing::dispose() {
    m_disposed = true;
    co_return;
}

}  // namespace ostrel
