#include "application/features/pairing/controller/pairing.h"

#include <QCoreApplication>
#include <QTimer>

#include "application/core/async/detach.h"
#include "application/features/pairing/controller/pairing_host_beacon.h"
#include "application/features/pairing/controller/pairing_steps.h"
#include "link/base64.h"
#include "link/lan/purpose_gateway.h"
#include "link/lan/qr_bluetooth.h"
#include "link/transport/channel_error.h"
#include "link/transport/lan_listener.h"
#include "link/transport/socket_channel.h"

// Showing a pairing QR code: the ways it offers (the LAN listener, the short-range
// advertisement, a hotspot), its image renewed every few seconds, and the first device
// that comes through one of them.
namespace ostrel {

namespace {

constexpr std::size_t kBindingSecretBytes = 32;

std::string hexOf(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

}  // namespace

QCoro::Task<void> Pairing::pairByQrShow(bool isJoiner) {
    if (m_disposed) co_return;
    QCoro::Task<std::optional<Ticket>> beginning = beginQrRun();
    const std::optional<Ticket> t = co_await std::move(beginning);
    if (!t) co_return;
    PairingState fresh;
    fresh.phase = PairingPhase::showingQr;
    fresh.isJoiner = isJoiner;
    QCoro::Task<void> running =
        runQrFlow(*t, std::move(fresh), kQrShowFailed, [this, run = *t, isJoiner] { return showQr(run, isJoiner); });
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> Pairing::showQr(Ticket t, bool isJoiner) {
    const Bytes binding = m_services->backend().randomBytes(kBindingSecretBytes);
    const std::string token = hexOf(m_services->backend().randomBytes(4));

    QCoro::Task<std::optional<link::HotspotCredentials>> raising = raiseQrHotspot(t);
    std::optional<link::HotspotCredentials> hotspot = co_await std::move(raising);
    if (!t.current()) co_return std::nullopt;

    QCoro::Task<std::unique_ptr<link::QrAdvertiser>> advertising = m_services->advertiseQr(token);
    std::unique_ptr<link::QrAdvertiser> advertiser = co_await std::move(advertising);
    if (!t.current()) {
        if (advertiser) advertiser->dispose();
        co_return std::nullopt;
    }
    m_qrAdvertiser = std::move(advertiser);

    std::vector<std::string> hosts = m_services->localHosts();
    if (!hosts.empty()) {
        QCoro::Task<std::unique_ptr<link::LanListener>> opening = m_services->bindListener();
        std::unique_ptr<link::LanListener> listener = co_await std::move(opening);
        if (!t.current()) {
            if (listener) {
                QCoro::Task<void> closing = listener->close();
                co_await std::move(closing);
            }
            co_return std::nullopt;
        }
        m_qrListener = std::move(listener);
    }
    if (hosts.empty() && !m_qrAdvertiser && !hotspot) co_return kQrNotFindable;

    auto show = std::make_unique<QrShow>();
    show->hosts = std::move(hosts);
    show->port = m_qrListener ? m_qrListener->port() : 0;
    if (m_qrAdvertiser) show->token = token;
    show->bindingSecret = link::toBase64(binding);
    show->hotspot = std::move(hotspot);
    m_qrShow = std::move(show);
    renderQr();
    detach(this, refreshQr(t, ++m_refreshGeneration));

    QCoro::Task<std::unique_ptr<link::MessageChannel>> waiting = firstIncoming();
    std::unique_ptr<link::MessageChannel> channel = co_await std::move(waiting);
    if (!stillCurrent(t, channel)) co_return std::nullopt;
    ++m_refreshGeneration;
    for (const QMetaObject::Connection& c : m_subscriptions) QObject::disconnect(c);
    m_subscriptions.clear();
    if (std::unique_ptr<link::LanListener> listener = std::move(m_qrListener)) {
        QCoro::Task<void> closing = listener->close();
        co_await std::move(closing);
        listener.release()->deleteLater();
        if (!stillCurrent(t, channel)) co_return std::nullopt;
    }
    log("qr show: a device connected");
    PairingState::Changes connecting;
    connecting.phase = PairingPhase::connecting;
    publish(state().copyWith(connecting));
    QCoro::Task<void> linking = onLink(t, std::move(channel), false, isJoiner, binding);
    co_await std::move(linking);
    co_return std::nullopt;
}

QCoro::Task<std::optional<link::HotspotCredentials>> Pairing::raiseQrHotspot(Ticket t) {
    try {
        std::unique_ptr<PairingHotspot> hotspot = m_services->hotspot();
        if (!hotspot) co_return std::nullopt;
        QCoro::Task<bool> asking = hotspot->canHost();
        const bool canHost = co_await std::move(asking);
        if (!canHost || !t.current()) co_return std::nullopt;
        PairingHotspot* raising = hotspot.get();
        QCoro::Task<link::HotspotCredentials> hosting = raising->host(freshPairingHotspotCredentials(m_services->backend()));
        link::HotspotCredentials inUse = co_await std::move(hosting);
        if (!t.current()) {
            QCoro::Task<void> stopping = raising->stop();
            co_await std::move(stopping);
            co_return std::nullopt;
        }
        m_runHotspot = std::move(hotspot);
        QCoro::Task<void> settling = m_services->wait(std::chrono::milliseconds(1000));
        co_await std::move(settling);
        co_return std::optional<link::HotspotCredentials>(std::move(inUse));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> Pairing::refreshQr(Ticket t, std::uint64_t generation) {
    // A new nonce every few seconds changes the image, not what it means.
    while (t.current() && generation == m_refreshGeneration) {
        QCoro::Task<void> pausing = m_services->wait(kQrRefresh);
        co_await std::move(pausing);
        if (!t.current() || generation != m_refreshGeneration) co_return;
        renderQr();
    }
}

void Pairing::renderQr() {
    if (!m_qrShow || m_disposed) return;
    link::QrHandshakeMessage message;
    message.phase = link::QrHandshakePhase::bootstrap;
    message.hosts = m_qrShow->hosts;
    message.port = m_qrShow->port;
    message.bluetoothToken = m_qrShow->token;
    message.bindingSecret = m_qrShow->bindingSecret;
    if (m_qrShow->hotspot) {
        message.hotspotName = m_qrShow->hotspot->ssid;
        message.hotspotPassphrase = toText(m_qrShow->hotspot->passphrase.bytes());
    }
    message.nonce = hexOf(m_services->backend().randomBytes(2));
    PairingState::Changes changes;
    changes.qrPayload = QString::fromStdString(message.encode());
    publish(state().copyWith(changes));
}

QCoro::Task<std::unique_ptr<link::MessageChannel>> Pairing::firstIncoming() {
    // The first channel from either way wins; every later one is closed at once, even in
    // the same turn of the event loop. The end of either stream before then fails the wait.
    struct Race {
        Completer<bool> done;
        std::unique_ptr<link::MessageChannel> winner;
    };
    auto race = std::make_shared<Race>();
    // The wait resumes on a later turn: the listener is still inside its accepting loop
    // when it hands a channel over, and the winner closes it.
    auto take = [race](link::MessageChannel* channel) {
        std::unique_ptr<link::MessageChannel> owned(channel);
        if (race->winner || race->done.isCompleted()) {
            link::dropChannel(std::move(owned));
            return;
        }
        race->winner = std::move(owned);
        QTimer::singleShot(0, QCoreApplication::instance(), [race] { race->done.complete(true); });
    };
    if (m_qrListener) {
        m_subscriptions.push_back(QObject::connect(m_qrListener.get(), &link::LanListener::connectionAccepted, this,
                                                   [take](link::SocketChannel* channel) { take(channel); }));
        m_subscriptions.push_back(QObject::connect(m_qrListener.get(), &link::LanListener::closed, this, [race] {
            race->done.fail(link::ChannelError("the pairing listener closed"));
        }));
    }
    if (m_qrAdvertiser) {
        m_subscriptions.push_back(QObject::connect(m_qrAdvertiser.get(), &link::QrAdvertiser::connection, this,
                                                   [take](link::MessageChannel* channel) { take(channel); }));
        m_subscriptions.push_back(QObject::connect(m_qrAdvertiser.get(), &QObject::destroyed, this, [race] {
            race->done.fail(link::ChannelError("the pairing advertisement ended"));
        }));
    }
    co_await race->done;
    co_return std::move(race->winner);
}

}  // namespace ostrel
