/*
 * Runs the QR receive as a part of its own beside the controller. It owns the listener, the
 * advertiser, the sender's channel and the transfer code, while the state, the services and the
 * flag for a running session are reached through SharingContext. A channel goes from either
 * transport to onQrChannel, its messages to onQrMessage, and an opened payload to SharingReview.
 * The signal connections use the controller as their context object, so they have to be cut by
 * hand when this part stops or is destroyed.
 */
#include "application/features/sharing/controller/sharing_qr_receive.h"

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/features/sharing/controller/finish_quietly.h"
#include "application/features/sharing/controller/private_address.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/sharing/controller/sharing_context.h"
#include "application/features/sharing/controller/sharing_review.h"
#include "application/features/sharing/controller/sharing_texts.h"
#include "crypto/common/base64.h"
#include "link/ble/ble_advertiser.h"
#include "link/ble/ble_ids.h"
#include "link/share/qr_transfer.h"
#include "link/transport/lan_listener.h"

namespace ostrel {

namespace {

// The most a QR sender may put into one message: a sealed payload of text only.
constexpr std::size_t kMaxQrMessageBytes = 16 * 1024 * 1024;

// Each byte becomes exactly two digits, so the four random bytes of the Bluetooth token give eight
// characters, for example 00 1f a0 07 gives "001fa007".
std::string hexOf(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xf];
    }
    return out;
}

// Only '+' and '/' are replaced, for example "a+b/" becomes "a-b_"; the length stays the same.
std::string base64UrlOf(const Bytes& bytes) {
    std::string text = crypto::toBase64(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// Swallowing the exception matters because the task is detached: nobody awaits it who could handle
// a failed send.
QCoro::Task<> sendQuietly(std::shared_ptr<link::MessageChannel> channel, link::WireMessage message) {
    try {
        auto sending = channel->send(std::move(message));
        co_await std::move(sending);
    } catch (...) {
        // The channel reports its own failure.
    }
}

}  // namespace

// The lambdas connected below capture this object, but Qt drops them only when the sender or the
// controller goes. Without the disconnects a late signal would call into a destroyed object. All
// three are cut before the first close starts, so closing one cannot call back through another.
SharingQrReceive::~SharingQrReceive() {
    QObject* holder = &m_context.holder();
    for (QObject* part : std::initializer_list<QObject*>{m_listener.get(), m_advertiser.get(), m_qrChannel.get()}) {
        if (part) part->disconnect(holder);
    }
    // A destructor cannot wait, so the closing tasks are detached and take over the shared
    // pointers, which keeps the transports alive until they have ended.
    detach(nullptr, finishQuietly(std::move(m_qrChannel), [](link::MessageChannel& c) { return c.close(); }));
    detach(nullptr, finishQuietly(std::move(m_listener), [](link::LanListener& l) { return l.close(); }));
    detach(nullptr, finishQuietly(std::move(m_advertiser), [](link::BleAdvertiser& a) { return a.dispose(); }));
}

QCoro::Task<std::optional<QrReceiveAddress>> SharingQrReceive::startQrReceive() {
    if (m_receiveActive && m_address) co_return std::optional<QrReceiveAddress>(m_address);
    // This class is no QObject, so the guard watches the controller instead. That holds only while
    // this object lives as long as the controller does.
    QPointer<SharingController> self(&m_context.holder());
    auto offline = m_context.holder().goOffline();
    co_await std::move(offline);
    if (!self) co_return std::nullopt;
    // Clears what an earlier share left behind before the first sender can connect.
    m_context.setState(SharingState::initial());

    std::shared_ptr<link::LanListener> listener;
    try {
        auto binding = link::LanListener::bind();
        listener = co_await std::move(binding);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    QObject::connect(listener.get(), &link::LanListener::connectionAccepted, &m_context.holder(),
                     [this](link::SocketChannel* channel) { onQrChannel(channel); });
    // Stored before the advertisement is tried, so stopQrReceive can already find and close the
    // listener while that start is still waiting.
    m_listener = listener;
    m_receiveActive = true;

    QrReceiveAddress address;
    address.hosts = privateLanAddresses(m_context.services().interfaceAddresses());
    address.port = listener->port();

    if (link::BlePeripheralManager* peripheral = m_context.services().blePeripheral()) {
        auto advertiser = std::make_shared<link::BleAdvertiser>(*peripheral);
        const auto subscription = QObject::connect(advertiser.get(), &link::BleAdvertiser::connection,
                                                   &m_context.holder(), [this](link::BlePeripheralChannel* channel) {
                                                       // The channel must have no QObject parent when
                                                       // onQrChannel takes ownership of it, or two owners
                                                       // would delete it.
                                                       channel->setParent(nullptr);
                                                       onQrChannel(channel);
                                                   });
        m_advertiser = advertiser;
        try {
            auto starting = advertiser->start(std::string(link::BleIds::qrDiscovery));
            co_await std::move(starting);
            if (!self) co_return std::nullopt;
            address.bleToken = hexOf(m_context.services().backend()->randomBytes(4));
        } catch (...) {
            if (!self) co_return std::nullopt;
            // Without a running advertisement the lambda is of no use. The advertiser stays in
            // m_advertiser and is disposed of by stopQrReceive.
            QObject::disconnect(subscription);
        }
    }
    m_address = address;
    co_return address;
}

QCoro::Task<> SharingQrReceive::stopQrReceive() {
    // With nothing running it returns before goOnline, so a stray stop does not bring the presence
    // online.
    if (!m_receiveActive && !m_listener && !m_advertiser) co_return;
    QPointer<SharingController> self(&m_context.holder());
    // Cleared ahead of goOnline at the end, because active() says that the presence has to stay
    // offline.
    m_receiveActive = false;
    auto stoppingSession = stopQrSession();
    co_await std::move(stoppingSession);
    if (!self) co_return;
    std::shared_ptr<link::LanListener> listener = std::move(m_listener);
    std::shared_ptr<link::BleAdvertiser> advertiser = std::move(m_advertiser);
    if (listener) listener->disconnect(&m_context.holder());
    if (advertiser) advertiser->disconnect(&m_context.holder());
    m_address.reset();
    auto closing = finishQuietly(listener, [](link::LanListener& l) { return l.close(); });
    co_await std::move(closing);
    if (!self) co_return;
    auto disposing = finishQuietly(advertiser, [](link::BleAdvertiser& a) { return a.dispose(); });
    co_await std::move(disposing);
    if (!self) co_return;
    auto online = m_context.holder().goOnline();
    co_await std::move(online);
}

// Lets the present sender go while listener and address stay, so another one can use the same
// address. Code and flag are cleared even when there is no channel. The channel is moved to a
// local first, so a new sender admitted during the wait is not touched, and no member is used
// after it.
QCoro::Task<> SharingQrReceive::stopQrSession() {
    std::shared_ptr<link::MessageChannel> channel = std::move(m_qrChannel);
    m_transferCode.reset();
    m_context.setQrSession(false);
    if (!channel) co_return;
    channel->disconnect(&m_context.holder());
    auto closing = finishQuietly(channel, [](link::MessageChannel& c) { return c.close(); });
    co_await std::move(closing);
}

void SharingQrReceive::onQrChannel(link::MessageChannel* channel) {
    std::shared_ptr<link::MessageChannel> adopted(channel);
    // One sender per QR code: whoever connects next is turned away at once.
    if (m_context.qrSession()) {
        // Cuts every signal connection of the refused channel, so nothing it still reports reaches
        // this receive or its state.
        adopted->disconnect();
        detach(nullptr, finishQuietly(std::move(adopted), [](link::MessageChannel& c) { return c.close(); }));
        return;
    }
    m_context.setQrSession(true);
    m_qrChannel = adopted;
    adopted->limitIncoming(kMaxQrMessageBytes);
    QObject* holder = &m_context.holder();
    QObject::connect(channel, &link::MessageChannel::messageReceived, holder,
                     [this](const link::WireMessage& message) { onQrMessage(message); });
    QObject::connect(channel, &link::MessageChannel::errorOccurred, holder,
                     [this](const std::string& error) { onQrFailure(error); });
    // Comes last: reading may deliver a hello at once, and onQrMessage ignores messages while
    // m_qrChannel is empty.
    channel->listen();
}

void SharingQrReceive::onQrFailure(const std::string& error) {
    // Errors count only up to the review; after that the payload no longer depends on the
    // connection.
    if (m_context.state().stage == SharingStage::reviewing || m_context.state().stage == SharingStage::done) return;
    m_context.fail(error);
}

void SharingQrReceive::onQrMessage(const link::WireMessage& message) {
    if (!m_qrChannel) return;
    if (message.type == kQrHello) {
        // A repeated hello makes a new code: a payload sealed with the old one no longer opens.
        const std::string code = base64UrlOf(m_context.services().backend()->randomBytes(32));
        // Set before the ready message goes out, so a payload sent in answer to it finds its code.
        m_transferCode = code;
        m_context.update({.stage = SharingStage::verifying, .authenticationString = code});
        detach(nullptr, sendQuietly(m_qrChannel, link::WireMessage{kQrReady, {}}));
    } else if (message.type == kQrPayload) {
        // A payload before any hello, or after stopQrSession has cleared the code, has nothing to
        // be opened with and is ignored.
        if (!m_transferCode) return;
        m_context.update({.stage = SharingStage::transferring});
        detach(&m_context.holder(), openQrPayload(message.body, *m_transferCode));
    }
}

// Parameters by value, since the opening outlasts the message handler that starts it. An exception
// from opening or from offering ends in the same "could not read" failure, and neither outcome is
// reported once the controller is gone.
QCoro::Task<> SharingQrReceive::openQrPayload(Bytes sealed, std::string code) {
    QPointer<SharingController> self(&m_context.holder());
    try {
        auto opening = link::QrTransfer::open(*m_context.services().backend(), std::move(sealed), std::move(code));
        link::SharePayload payload = co_await std::move(opening);
        if (self) m_review.offerReceivedPayload(std::move(payload));
    } catch (...) {
        if (self) m_context.fail(SharingTexts::kCouldNotRead);
    }
}

}  // namespace ostrel
