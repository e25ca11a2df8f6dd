#include "application/features/pairing/controller/pairing.h"

#include "application/features/pairing/controller/pairing_steps.h"
#include "link/base64.h"

// Scanning a pairing QR code: dialling the hosts it lists, joining its hotspot, the
// short-range carrier, in that order, and on to the link with the code's secret.
namespace ostrel {

QCoro::Task<void> Pairing::pairByQrText(QString text, bool isJoiner) {
    std::optional<link::QrHandshakeMessage> message = link::QrHandshakeMessage::tryParse(text.trimmed().toStdString());
    if (!message || message->phase != link::QrHandshakePhase::bootstrap) {
        if (state().busy() && state().phase != PairingPhase::showingQr) co_return;
        const Ticket t = newRun();
        QCoro::Task<void> failing = qrFail(t, kQrNotPairingCode);
        co_await std::move(failing);
        co_return;
    }
    QCoro::Task<void> scanning = pairByQrScan(std::move(*message), isJoiner);
    co_await std::move(scanning);
}

QCoro::Task<void> Pairing::pairByQrScan(link::QrHandshakeMessage message, bool isJoiner) {
    if (m_disposed) co_return;
    if (state().busy() && state().phase != PairingPhase::showingQr) co_return;
    QCoro::Task<std::optional<Ticket>> beginning = beginQrRun();
    const std::optional<Ticket> t = co_await std::move(beginning);
    if (!t) co_return;

    std::optional<Bytes> binding;
    if (message.bindingSecret && !message.hosts.empty()) {
        try {
            binding = link::fromBase64(*message.bindingSecret);
        } catch (...) {
            binding.reset();
        }
        if (binding && binding->empty()) binding.reset();
    }
    if (!binding) {
        QCoro::Task<void> failing = qrFail(*t, kQrNotPairingCode);
        co_await std::move(failing);
        co_return;
    }
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    fresh.isJoiner = isJoiner;
    fresh.transport = PairingTransport::wifi;
    QCoro::Task<void> running = runQrFlow(
        *t, std::move(fresh), kQrScanDropped,
        [this, run = *t, message = std::move(message), isJoiner, secret = std::move(*binding)] {
            return scanQr(run, message, isJoiner, secret);
        });
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> Pairing::scanQr(Ticket t, link::QrHandshakeMessage message, bool isJoiner,
                                                    Bytes binding) {
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = dialHosts(t, message.hosts, message.port);
    std::unique_ptr<link::MessageChannel> channel = co_await std::move(dialling);
    if (!stillCurrent(t, channel)) co_return std::nullopt;
    if (!channel && message.hotspotName) {
        reportTransport(PairingTransport::hotspot);
        QCoro::Task<bool> joining =
            joinQrHotspot(t, *message.hotspotName, message.hotspotPassphrase.value_or(std::string()));
        const bool joined = co_await std::move(joining);
        if (!t.current()) co_return std::nullopt;
        if (joined) {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> again = dialHosts(t, message.hosts, message.port);
            channel = co_await std::move(again);
            if (!stillCurrent(t, channel)) co_return std::nullopt;
        }
    }
    if (!channel && message.bluetoothToken) {
        reportTransport(PairingTransport::bluetooth);
        if (m_services->bluetoothPoweredOn()) {
            try {
                QCoro::Task<std::unique_ptr<link::MessageChannel>> reaching =
                    m_services->connectQrBluetooth(*message.bluetoothToken);
                channel = co_await std::move(reaching);
            } catch (...) {
                channel.reset();
            }
            if (!stillCurrent(t, channel)) co_return std::nullopt;
        }
    }
    if (!channel) co_return message.bluetoothToken ? kQrUnreachable : kQrUnreachableNoToken;
    QCoro::Task<void> linking = onLink(t, std::move(channel), true, isJoiner, std::move(binding));
    co_await std::move(linking);
    co_return std::nullopt;
}

QCoro::Task<std::unique_ptr<link::MessageChannel>> Pairing::dialHosts(Ticket t, std::vector<std::string> hosts,
                                                                       int port) {
    for (const std::string& host : hosts) {
        if (!t.current()) co_return std::unique_ptr<link::MessageChannel>();
        try {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = m_services->dial(host, port);
            std::unique_ptr<link::MessageChannel> channel = co_await std::move(dialling);
            if (channel) co_return channel;
        } catch (...) {
            // This address does not reach the device that shows the code; the next may.
        }
    }
    co_return std::unique_ptr<link::MessageChannel>();
}

QCoro::Task<bool> Pairing::joinQrHotspot(Ticket t, std::string name, std::string passphrase) {
    try {
        std::unique_ptr<PairingHotspot> hotspot = m_services->hotspot();
        if (!hotspot) co_return false;
        PairingHotspot* joining = hotspot.get();
        QCoro::Task<bool> asking = joining->join(link::HotspotCredentials{name, crypto::SecureBytes(toBytes(passphrase))});
        const bool joined = co_await std::move(asking);
        if (!joined || !t.current()) co_return false;
        m_runHotspot = std::move(hotspot);
        QCoro::Task<void> settling = m_services->wait(std::chrono::milliseconds(2000));
        co_await std::move(settling);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void Pairing::reportTransport(PairingTransport transport) {
    if (m_disposed || state().phase != PairingPhase::connecting) return;
    PairingState::Changes changes;
    changes.transport = transport;
    publish(state().copyWith(changes));
}

}  // namespace ostrel
