/*
 * Receives a share from a device that scans a QR code. startQrReceive takes the sharing presence
 * offline, binds a LAN listener, tries a Bluetooth LE advertisement as well and returns the
 * address to show. Both transports hand their channels to onQrChannel, which admits one sender at
 * a time. That sender's hello puts a fresh transfer code into the state, and its payload is opened
 * with that code and offered for review. stopQrReceive ends the session, closes both transports
 * and only then brings the presence back online.
 */
#include "application/features/sharing/controller/sharing.h"

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/features/sharing/controller/finish_quietly.h"
#include "application/features/sharing/controller/private_address.h"
#include "crypto/common/base64.h"
#include "link/ble/ble_advertiser.h"
#include "link/ble/ble_ids.h"
#include "link/share/qr_transfer.h"
#include "link/transport/lan_listener.h"

namespace ostrel {

namespace {

// The most a QR sender may put into one message: a sealed payload of text only.
constexpr std::size_t kMaxQrMessageBytes = 16 * 1024 * 1024;

// Two lowercase digits per byte, high half first, so a leading zero is kept: 0x0f gives "0f" and
// 0xa7 gives "a7".
std::string hexOf(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xf];
    }
    return out;
}

// Swaps the two base64 characters that have a meaning of their own in a URL. Any padding the
// encoder adds stays as it is, so the reader has to accept it.
std::string base64UrlOf(const Bytes& bytes) {
    std::string text = crypto::toBase64(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// Both parameters are taken by value: the coroutine frame then keeps the channel alive until the
// send has ended, even if the session lets go of it meanwhile.
QCoro::Task<> sendQuietly(std::shared_ptr<link::MessageChannel> channel, link::WireMessage message) {
    try {
        auto sending = channel->send(std::move(message));
        co_await std::move(sending);
    } catch (...) {
        // The channel reports its own failure.
    }
}

}  // namespace

QCoro::Task<std::optional<QrReceiveAddress>> SharingController::startQrReceive() {
    // The address is stored last, so a repeated call gets the running receive's address only once
    // the first start has completed.
    if (m_receiveActive && m_address) co_return std::optional<QrReceiveAddress>(m_address);
    // The controller may be destroyed while this coroutine is suspended. The QPointer then reads
    // null, so it is checked after each wait before a member is touched.
    QPointer<SharingController> self(this);
    auto offline = goOffline();
    co_await std::move(offline);
    if (!self) co_return std::nullopt;
    setState(SharingState::initial());

    std::shared_ptr<link::LanListener> listener;
    try {
        auto binding = link::LanListener::bind();
        listener = co_await std::move(binding);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    connect(listener.get(), &link::LanListener::connectionAccepted, this,
            [this](link::SocketChannel* channel) { onQrChannel(channel); });
    m_listener = listener;
    m_receiveActive = true;

    QrReceiveAddress address;
    address.hosts = privateLanAddresses(m_services->interfaceAddresses());
    address.port = listener->port();

    if (link::BlePeripheralManager* peripheral = m_services->blePeripheral()) {
        auto advertiser = std::make_shared<link::BleAdvertiser>(*peripheral);
        const auto subscription = connect(advertiser.get(), &link::BleAdvertiser::connection, this,
                                          [this](link::BlePeripheralChannel* channel) {
                                              // onQrChannel puts the channel into a shared_ptr. A
                                              // QObject parent left in place would delete it a
                                              // second time.
                                              channel->setParent(nullptr);
                                              onQrChannel(channel);
                                          });
        m_advertiser = advertiser;
        try {
            auto starting = advertiser->start(std::string(link::BleIds::qrDiscovery));
            co_await std::move(starting);
            if (!self) co_return std::nullopt;
            // Made only once the advertisement runs. If starting it throws, the token keeps its
            // default and the address is still returned, so LAN alone is enough to receive.
            address.bleToken = hexOf(m_services->backend()->randomBytes(4));
        } catch (...) {
            if (!self) co_return std::nullopt;
            disconnect(subscription);
        }
    }
    m_address = address;
    co_return address;
}

QCoro::Task<> SharingController::stopQrReceive() {
    if (!m_receiveActive && !m_listener && !m_advertiser) co_return;
    QPointer<SharingController> self(this);
    m_receiveActive = false;
    auto stoppingSession = stopQrSession();
    co_await std::move(stoppingSession);
    if (!self) co_return;
    // Taken out of the members before the waits below, so a second call that comes in while these
    // two close finds nothing left to stop and returns at once.
    std::shared_ptr<link::LanListener> listener = std::move(m_listener);
    std::shared_ptr<link::BleAdvertiser> advertiser = std::move(m_advertiser);
    // Cut before closing, so that no sender is admitted through a listener that is on its way out.
    if (listener) listener->disconnect(this);
    if (advertiser) advertiser->disconnect(this);
    m_address.reset();
    auto closing = finishQuietly(listener, [](link::LanListener& l) { return l.close(); });
    co_await std::move(closing);
    if (!self) co_return;
    auto disposing = finishQuietly(advertiser, [](link::BleAdvertiser& a) { return a.dispose(); });
    co_await std::move(disposing);
    if (!self) co_return;
    auto online = goOnline();
    co_await std::move(online);
}

void SharingController::onQrChannel(link::MessageChannel* channel) {
    std::shared_ptr<link::MessageChannel> adopted(channel);
    // One sender per QR code: whoever connects next is turned away at once.
    if (m_qrSession) {
        adopted->disconnect();
        detach(nullptr, finishQuietly(std::move(adopted), [](link::MessageChannel& c) { return c.close(); }));
        return;
    }
    m_qrSession = true;
    m_qrChannel = adopted;
    // The limit and both connections have to be in place before listen() starts the reading;
    // otherwise a first message could arrive unbounded or unheard.
    adopted->limitIncoming(kMaxQrMessageBytes);
    connect(channel, &link::MessageChannel::messageReceived, this, &SharingController::onQrMessage);
    connect(channel, &link::MessageChannel::errorOccurred, this, &SharingController::onQrFailure);
    channel->listen();
}

void SharingController::onQrFailure(const std::string& error) {
    // From review on, the payload is already here and the channel is no longer needed. A sender
    // that hangs up then must not replace the review or the result with an error.
    if (m_state.stage == SharingStage::reviewing || m_state.stage == SharingStage::done) return;
    fail(error);
}

void SharingController::onQrMessage(const link::WireMessage& message) {
    if (!m_qrChannel) return;
    if (message.type == kQrHello) {
        // A repeated hello makes a new code: a payload sealed with the old one no longer opens.
        const std::string code = base64UrlOf(m_services->backend()->randomBytes(32));
        m_transferCode = code;
        update({.stage = SharingStage::verifying, .authenticationString = code});
        // The reply has an empty body: the code itself is not sent over the channel and reaches
        // the sender only by way of the state set above.
        detach(nullptr, sendQuietly(m_qrChannel, link::WireMessage{kQrReady, {}}));
    } else if (message.type == kQrPayload) {
        if (!m_transferCode) return;
        update({.stage = SharingStage::transferring});
        // The message is only borrowed for this call, so body and code are copied into the
        // coroutine. A later hello changes m_transferCode but not the code this opening uses.
        detach(this, openQrPayload(message.body, *m_transferCode));
    }
}

QCoro::Task<> SharingController::openQrPayload(Bytes sealed, std::string code) {
    QPointer<SharingController> self(this);
    try {
        auto opening = link::QrTransfer::open(*m_services->backend(), std::move(sealed), std::move(code));
        link::SharePayload payload = co_await std::move(opening);
        if (self) offerReceivedPayload(std::move(payload));
    } catch (...) {
        if (self) fail(SharingTexts::kCouldNotRead);
    }
}

}  // namespace ostrel
