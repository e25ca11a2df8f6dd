/*
 * Shows a pairing code and waits for the first device that answers it. The hotspot, the
 * advertisement and the listener are brought up in turn, whatever came up is gathered into one
 * offer, and the offer is drawn as a code that is renewed until a device connects. What is raised
 * is kept in the run's holdings, where teardown finds it, so anything finished after the run was
 * overtaken has to be ended on the spot. The first channel goes to the handshake with the same
 * secret that the code carries.
 */
#include "application/features/pairing/controller/pairing_qr_show.h"

#include <QCoreApplication>
#include <QTimer>

#include "application/core/async/detach.h"
#include "application/features/pairing/controller/pairing_host_beacon.h"
#include "application/features/pairing/controller/pairing_qr_run.h"
#include "link/base64.h"
#include "link/ble/qr_bluetooth.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/share/qr_handshake_message.h"
#include "link/transport/channel_error.h"
#include "link/transport/lan_listener.h"
#include "link/transport/socket_channel.h"

namespace ostrel {

namespace {

constexpr std::size_t kBindingSecretBytes = 32;

// Writes two digits for each byte, high half first and leading zeros kept: 0x0a becomes "0a", so
// four bytes always give eight characters.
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

PairingQrShow::PairingQrShow(PairingQrRun& qr) : m_qr(qr), m_run(qr.run()) {}

// Has no busy test, unlike a scan: showing a code replaces whatever run is going on.
QCoro::Task<void> PairingQrShow::pairByShowing(bool isJoiner) {
    if (m_run.disposed()) co_return;
    QCoro::Task<std::optional<Ticket>> beginning = m_qr.begin();
    const std::optional<Ticket> t = co_await std::move(beginning);
    if (!t) co_return;
    PairingState fresh;
    fresh.phase = PairingPhase::showingQr;
    fresh.isJoiner = isJoiner;
    QCoro::Task<void> running =
        m_qr.runFlow(*t, std::move(fresh), kShowFailed, [this, run = *t, isJoiner] { return show(run, isJoiner); });
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> PairingQrShow::show(Ticket t, bool isJoiner) {
    PairingRunHoldings& held = m_run.held();
    // One secret serves the whole run: it goes into the code and, as the same bytes, to the
    // handshake at the end.
    const Bytes binding = m_run.services().backend().randomBytes(kBindingSecretBytes);
    const std::string token = hexOf(m_run.services().backend().randomBytes(4));

    // Raised before the addresses are read, so localHosts() is asked while the hotspot is already
    // up.
    QCoro::Task<std::optional<link::HotspotCredentials>> raising = raiseHotspot(t);
    std::optional<link::HotspotCredentials> hotspot = co_await std::move(raising);
    if (!t.current()) co_return std::nullopt;

    QCoro::Task<std::unique_ptr<link::QrAdvertiser>> advertising = m_run.services().advertiseQr(token);
    std::unique_ptr<link::QrAdvertiser> advertiser = co_await std::move(advertising);
    if (!t.current()) {
        // Not yet in the holdings, so the teardown that ended this run could not have disposed of
        // it. The listener below is closed for the same reason.
        if (advertiser) advertiser->dispose();
        co_return std::nullopt;
    }
    held.qrAdvertiser = std::move(advertiser);

    std::vector<std::string> hosts = m_run.services().localHosts();
    if (!hosts.empty()) {
        QCoro::Task<std::unique_ptr<link::LanListener>> opening = m_run.services().bindListener();
        std::unique_ptr<link::LanListener> listener = co_await std::move(opening);
        if (!t.current()) {
            if (listener) {
                QCoro::Task<void> closing = listener->close();
                co_await std::move(closing);
            }
            co_return std::nullopt;
        }
        held.qrListener = std::move(listener);
    }
    // One way in is enough: an address on a network, the advertisement or the hotspot. The text
    // returned makes runFlow() fail the run.
    if (hosts.empty() && !held.qrAdvertiser && !hotspot) co_return kNotFindable;

    auto offer = std::make_unique<PairingQrOffer>();
    offer->hosts = std::move(hosts);
    offer->port = held.qrListener ? held.qrListener->port() : 0;
    // The token is offered only when an advertisement is really running, as the scanning side
    // tries Bluetooth whenever it finds one.
    if (held.qrAdvertiser) offer->token = token;
    offer->bindingSecret = link::toBase64(binding);
    offer->hotspot = std::move(hotspot);
    held.qrOffer = std::move(offer);
    // Drawn at once, because refresh() begins with a pause and would leave the screen without a
    // code for four seconds.
    render();
    // Raising the generation as it is passed on gives this loop the current number and ends any
    // older loop.
    detach(&m_run.holder(), refresh(t, ++held.refreshGeneration));

    QCoro::Task<std::unique_ptr<link::MessageChannel>> waiting = firstIncoming();
    std::unique_ptr<link::MessageChannel> channel = co_await std::move(waiting);
    if (!m_run.stillCurrent(t, channel)) co_return std::nullopt;
    // Stops the renewal, so the code is not drawn again during the handshake.
    ++held.refreshGeneration;
    // Cut before the listener is closed, so that its closed signal no longer reaches the race that
    // has been decided.
    for (const QMetaObject::Connection& c : held.subscriptions) QObject::disconnect(c);
    held.subscriptions.clear();
    // Taken out of the holdings before the wait, so a teardown in the meantime does not close it a
    // second time. The advertisement and the hotspot stay there until teardown.
    if (std::unique_ptr<link::LanListener> listener = std::move(held.qrListener)) {
        QCoro::Task<void> closing = listener->close();
        co_await std::move(closing);
        // Deleted on a later turn of the event loop rather than here, where one of its own calls
        // may still be on the stack.
        listener.release()->deleteLater();
        if (!m_run.stillCurrent(t, channel)) co_return std::nullopt;
    }
    m_run.log("qr show: a device connected");
    PairingState::Changes connecting;
    connecting.phase = PairingPhase::connecting;
    m_run.change(connecting);
    // False because the other device dialled; this one only accepted.
    QCoro::Task<void> linking = m_qr.onLink(t, std::move(channel), false, isJoiner, binding);
    co_await std::move(linking);
    co_return std::nullopt;
}

// Returns nothing whenever there is no hotspot to be had, errors included, since the code can
// still offer the other ways.
QCoro::Task<std::optional<link::HotspotCredentials>> PairingQrShow::raiseHotspot(Ticket t) {
    try {
        std::unique_ptr<PairingHotspot> hotspot = m_run.services().hotspot();
        if (!hotspot) co_return std::nullopt;
        QCoro::Task<bool> asking = hotspot->canHost();
        const bool canHost = co_await std::move(asking);
        if (!canHost || !t.current()) co_return std::nullopt;
        PairingHotspot* raising = hotspot.get();
        QCoro::Task<link::HotspotCredentials> hosting =
            raising->host(freshPairingHotspotCredentials(m_run.services().backend()));
        // The code must carry the credentials that host() reports back, which need not be the ones
        // proposed to it.
        link::HotspotCredentials inUse = co_await std::move(hosting);
        if (!t.current()) {
            // The hotspot is up but not yet in the holdings, so it has to be stopped here.
            QCoro::Task<void> stopping = raising->stop();
            co_await std::move(stopping);
            co_return std::nullopt;
        }
        m_run.held().hotspot = std::move(hotspot);
        // One second for the hotspot to settle; show() tests the ticket afterwards.
        QCoro::Task<void> settling = m_run.services().wait(std::chrono::milliseconds(1000));
        co_await std::move(settling);
        co_return std::optional<link::HotspotCredentials>(std::move(inUse));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> PairingQrShow::refresh(Ticket t, std::uint64_t generation) {
    // A new nonce every few seconds changes the image, not what it means.
    while (t.current() && generation == m_run.held().refreshGeneration) {
        QCoro::Task<void> pausing = m_run.services().wait(kRefresh);
        co_await std::move(pausing);
        // Both may change during the pause. A loop started with generation 5 wakes to find 6 after
        // a device connected or a teardown ran, and ends without drawing.
        if (!t.current() || generation != m_run.held().refreshGeneration) co_return;
        render();
    }
}

void PairingQrShow::render() {
    const PairingQrOffer* offer = m_run.held().qrOffer.get();
    // Teardown clears the offer, so a late call draws nothing.
    if (!offer || m_run.disposed()) return;
    link::QrHandshakeMessage message;
    message.phase = link::QrHandshakePhase::bootstrap;
    message.hosts = offer->hosts;
    message.port = offer->port;
    message.bluetoothToken = offer->token;
    message.bindingSecret = offer->bindingSecret;
    if (offer->hotspot) {
        message.hotspotName = offer->hotspot->ssid;
        message.hotspotPassphrase = toText(offer->hotspot->passphrase.bytes());
    }
    // Two random bytes, four hex digits. Hosts, token and secret stay the same, so an image
    // scanned just before a renewal still leads here.
    message.nonce = hexOf(m_run.services().backend().randomBytes(2));
    PairingState::Changes changes;
    changes.qrPayload = QString::fromStdString(message.encode());
    m_run.change(changes);
}

QCoro::Task<std::unique_ptr<link::MessageChannel>> PairingQrShow::firstIncoming() {
    // The first channel from either way wins; every later one is closed at once, even in
    // the same turn of the event loop. The end of either stream before then fails the wait.
    struct Race {
        Completer<bool> done;
        std::unique_ptr<link::MessageChannel> winner;
    };
    // Shared, because the signal handlers and the timer may outlive this coroutine's frame.
    auto race = std::make_shared<Race>();
    // The wait resumes on a later turn: the listener is still inside its accepting loop
    // when it hands a channel over, and the winner closes it.
    auto take = [race](link::MessageChannel* channel) {
        // The signal hands over a bare pointer; owning it at once means that it is either kept or
        // dropped on each path below.
        std::unique_ptr<link::MessageChannel> owned(channel);
        // The winner is set a turn before the wait completes, so it alone turns away a second
        // channel in that gap. The completed flag covers the time after the winner was moved out,
        // or after the wait failed.
        if (race->winner || race->done.isCompleted()) {
            link::dropChannel(std::move(owned));
            return;
        }
        race->winner = std::move(owned);
        QTimer::singleShot(0, QCoreApplication::instance(), [race] { race->done.complete(true); });
    };
    PairingRunHoldings& held = m_run.held();
    // As the context object, the holder ends these connections when it is destroyed.
    QObject* context = &m_run.holder();
    if (held.qrListener) {
        link::LanListener* listener = held.qrListener.get();
        held.subscriptions.push_back(QObject::connect(listener, &link::LanListener::connectionAccepted, context,
                                                      [take](link::SocketChannel* channel) { take(channel); }));
        held.subscriptions.push_back(QObject::connect(listener, &link::LanListener::closed, context, [race] {
            race->done.fail(link::ChannelError("the pairing listener closed"));
        }));
    }
    if (held.qrAdvertiser) {
        link::QrAdvertiser* advertiser = held.qrAdvertiser.get();
        held.subscriptions.push_back(QObject::connect(advertiser, &link::QrAdvertiser::connection, context,
                                                      [take](link::MessageChannel* channel) { take(channel); }));
        held.subscriptions.push_back(QObject::connect(advertiser, &QObject::destroyed, context, [race] {
            race->done.fail(link::ChannelError("the pairing advertisement ended"));
        }));
    }
    // If the wait fails it throws here, through show() into runFlow(), which fails the run with
    // kShowFailed.
    co_await race->done;
    co_return std::move(race->winner);
}

}  // namespace ostrel
