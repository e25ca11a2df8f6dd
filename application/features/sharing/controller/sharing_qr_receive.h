#pragma once

#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_state.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

namespace link {
class BleAdvertiser;
class LanListener;
class MessageChannel;
struct WireMessage;
}  // namespace link

class SharingContext;
class SharingReview;

// Receiving by QR code: while the QR screen shows this device's address, a listener (and
// a Bluetooth LE advertisement where there is a radio) takes one sender, gives it a
// transfer code, and opens the sealed payload it sends for review. The sharing presence
// is offline meanwhile.
class SharingQrReceive {
public:
    // The QR receive's control messages.
    static constexpr const char* kQrHello = "qrhello";
    static constexpr const char* kQrReady = "qrready";
    static constexpr const char* kQrPayload = "qrpayload";

    SharingQrReceive(SharingContext& context, SharingReview& review) : m_context(context), m_review(review) {}
    ~SharingQrReceive();

    // The receive address, or nothing when no listener could be opened.
    QCoro::Task<std::optional<QrReceiveAddress>> startQrReceive();
    QCoro::Task<> stopQrReceive();
    // Ends the sender's session, keeping the address.
    QCoro::Task<> stopQrSession();
    // A QR receive runs: the presence stays offline.
    bool active() const { return m_receiveActive; }

private:
    void onQrChannel(link::MessageChannel* channel);
    void onQrMessage(const link::WireMessage& message);
    void onQrFailure(const std::string& error);
    QCoro::Task<> openQrPayload(Bytes sealed, std::string code);

    SharingContext& m_context;
    SharingReview& m_review;
    std::shared_ptr<link::LanListener> m_listener;
    std::shared_ptr<link::BleAdvertiser> m_advertiser;
    std::optional<QrReceiveAddress> m_address;
    bool m_receiveActive = false;
    std::shared_ptr<link::MessageChannel> m_qrChannel;
    std::optional<std::string> m_transferCode;
};

}  // namespace ostrel
