#include "application/features/sharing/controller/sharing.h"

#include <QNetworkInterface>

namespace ostrel {

std::vector<std::string> SharingServices::interfaceAddresses() {
    std::vector<std::string> addresses;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const auto& interface : interfaces) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
        for (const auto& entry : interface.addressEntries()) addresses.push_back(entry.ip().toString().toStdString());
    }
    return addresses;
}

SharingController::SharingController(std::shared_ptr<SharingServices> services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

SharingController::~SharingController() = default;

void SharingController::setState(SharingState next) {
    SharingState previous = std::exchange(m_state, std::move(next));
    emit changed(previous);
}

QCoro::Task<> SharingController::goOnline() { co_return; }
QCoro::Task<> SharingController::goOffline() { co_return; }
QCoro::Task<> SharingController::startDiscovery() { co_return; }
QCoro::Task<> SharingController::refreshDiscovery() { co_return; }
QCoro::Task<> SharingController::stop() { co_return; }
QCoro::Task<> SharingController::connectTo(FoundDevice, std::vector<std::string>) { co_return; }
QCoro::Task<> SharingController::confirmDigits(bool) { co_return; }
QCoro::Task<std::optional<link::SharePayload>> SharingController::buildSharePayload(std::vector<std::string>,
                                                                                    std::size_t*) {
    co_return std::nullopt;
}
QCoro::Task<> SharingController::acceptIncomingConnection() { co_return; }
QCoro::Task<> SharingController::declineIncomingConnection() { co_return; }
void SharingController::offerReceivedPayload(link::SharePayload payload, std::vector<link::ShareAttachment> attachments) {
    std::string sender = payload.senderName;
    update({.stage = SharingStage::reviewing,
            .peerName = std::move(sender),
            .incoming = std::make_shared<const link::SharePayload>(std::move(payload)),
            .incomingAttachments = std::make_shared<const SharingState::Attachments>(std::move(attachments))});
}
QCoro::Task<> SharingController::acceptIncoming(std::string, std::set<const link::ShareNode*>, std::string,
                                                std::optional<std::string>) {
    co_return;
}
QCoro::Task<> SharingController::declineIncoming() {
    setState(SharingState::initial());
    co_return;
}
QCoro::Task<std::optional<QrReceiveAddress>> SharingController::startQrReceive() { co_return std::nullopt; }
QCoro::Task<> SharingController::stopQrReceive() { co_return; }

}  // namespace ostrel
