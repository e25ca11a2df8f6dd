/*
 * Turns a scanned or pasted pairing code into a channel to the device that shows it. The code is
 * checked for a usable secret first; then its hosts are dialled, its hotspot is joined and the
 * hosts dialled again, and Bluetooth is tried last, each way only if the ones before gave no
 * channel. The first channel goes to the handshake together with the secret. The ticket is tested
 * after the waits, since a newer run may have taken over the shared state.
 */
#include "application/features/pairing/controller/pairing_qr_scan.h"

#include "application/features/pairing/controller/pairing_qr_run.h"
#include "link/base64.h"

namespace ostrel {

PairingQrScan::PairingQrScan(PairingQrRun& qr) : m_qr(qr), m_run(qr.run()) {}

QCoro::Task<void> PairingQrScan::pairByText(QString text, bool isJoiner) {
    std::optional<link::QrHandshakeMessage> message = link::QrHandshakeMessage::tryParse(text.trimmed().toStdString());
    if (!message || message->phase != link::QrHandshakePhase::bootstrap) {
        // A foreign text must not break off a pairing in progress, so it is ignored then. A device
        // that is merely showing its own code gives that up and reports the failure.
        if (m_run.state().busy() && m_run.state().phase != PairingPhase::showingQr) co_return;
        // fail() acts only on a current ticket, so even this immediate failure needs a run of its
        // own.
        const Ticket t = m_run.newRun();
        QCoro::Task<void> failing = m_qr.fail(t, kNotPairingCode);
        co_await std::move(failing);
        co_return;
    }
    QCoro::Task<void> scanning = pairByScan(std::move(*message), isJoiner);
    co_await std::move(scanning);
}

QCoro::Task<void> PairingQrScan::pairByScan(link::QrHandshakeMessage message, bool isJoiner) {
    if (m_run.disposed()) co_return;
    // Showing a code counts as busy too, but a scan may replace it: begin() ends the showing.
    if (m_run.state().busy() && m_run.state().phase != PairingPhase::showingQr) co_return;
    QCoro::Task<std::optional<Ticket>> beginning = m_qr.begin();
    const std::optional<Ticket> t = co_await std::move(beginning);
    if (!t) co_return;

    std::optional<Bytes> binding;
    // Both are required: the secret to bind the handshake to, and at least one host, even when the
    // code also offers a hotspot or a Bluetooth token.
    if (message.bindingSecret && !message.hosts.empty()) {
        try {
            binding = link::fromBase64(*message.bindingSecret);
        } catch (...) {
            // Malformed base64 is treated like a missing secret, and so is one that decodes to no
            // bytes, since it would bind the handshake to nothing.
            binding.reset();
        }
        if (binding && binding->empty()) binding.reset();
    }
    if (!binding) {
        QCoro::Task<void> failing = m_qr.fail(*t, kNotPairingCode);
        co_await std::move(failing);
        co_return;
    }
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    fresh.isJoiner = isJoiner;
    // Wi-Fi is shown first because dialling the hosts is the first thing scan() does.
    fresh.transport = PairingTransport::wifi;
    QCoro::Task<void> running = m_qr.runFlow(
        *t, std::move(fresh), kScanDropped,
        [this, run = *t, message = std::move(message), isJoiner, secret = std::move(*binding)] {
            // scan() takes its arguments by value, so its own frame holds them across the waits,
            // whatever becomes of this lambda.
            return scan(run, message, isJoiner, secret);
        });
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> PairingQrScan::scan(Ticket t, link::QrHandshakeMessage message, bool isJoiner,
                                                       Bytes binding) {
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = dialHosts(t, message.hosts, message.port);
    std::unique_ptr<link::MessageChannel> channel = co_await std::move(dialling);
    // A stale run's channel is dropped inside stillCurrent(), so returning here leaves none open.
    if (!m_run.stillCurrent(t, channel)) co_return std::nullopt;
    if (!channel && message.hotspotName) {
        reportTransport(PairingTransport::hotspot);
        QCoro::Task<bool> joining =
            joinHotspot(t, *message.hotspotName, message.hotspotPassphrase.value_or(std::string()));
        const bool joined = co_await std::move(joining);
        if (!t.current()) co_return std::nullopt;
        if (joined) {
            // The same addresses are worth a second round, as they may be reachable from the
            // hotspot's network.
            QCoro::Task<std::unique_ptr<link::MessageChannel>> again = dialHosts(t, message.hosts, message.port);
            channel = co_await std::move(again);
            if (!m_run.stillCurrent(t, channel)) co_return std::nullopt;
        }
    }
    if (!channel && message.bluetoothToken) {
        reportTransport(PairingTransport::bluetooth);
        if (m_run.services().bluetoothPoweredOn()) {
            try {
                QCoro::Task<std::unique_ptr<link::MessageChannel>> reaching =
                    m_run.services().connectQrBluetooth(*message.bluetoothToken);
                channel = co_await std::move(reaching);
            } catch (...) {
                // A Bluetooth error counts as no channel, so the user gets the advice in
                // kUnreachable instead of the dropped-connection text that runFlow() gives for an
                // exception.
                channel.reset();
            }
            if (!m_run.stillCurrent(t, channel)) co_return std::nullopt;
        }
    }
    // Only a code with a token earns the advice to move closer with Bluetooth on.
    if (!channel) co_return message.bluetoothToken ? kUnreachable : kUnreachableNoToken;
    QCoro::Task<void> linking = m_qr.onLink(t, std::move(channel), true, isJoiner, std::move(binding));
    co_await std::move(linking);
    co_return std::nullopt;
}

// Dials one host after another and stops at the first channel: if the first of three throws and
// the second answers, the third is not dialled. Null means that none answered or that the run
// ended, so the caller tests the ticket again.
QCoro::Task<std::unique_ptr<link::MessageChannel>> PairingQrScan::dialHosts(Ticket t, std::vector<std::string> hosts,
                                                                             int port) {
    for (const std::string& host : hosts) {
        if (!t.current()) co_return std::unique_ptr<link::MessageChannel>();
        try {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = m_run.services().dial(host, port);
            std::unique_ptr<link::MessageChannel> channel = co_await std::move(dialling);
            if (channel) co_return channel;
        } catch (...) {
            // This address does not reach the device that shows the code; the next may.
        }
    }
    co_return std::unique_ptr<link::MessageChannel>();
}

QCoro::Task<bool> PairingQrScan::joinHotspot(Ticket t, std::string name, std::string passphrase) {
    try {
        std::unique_ptr<PairingHotspot> hotspot = m_run.services().hotspot();
        if (!hotspot) co_return false;
        PairingHotspot* joining = hotspot.get();
        QCoro::Task<bool> asking =
            joining->join(link::HotspotCredentials{name, crypto::SecureBytes(toBytes(passphrase))});
        const bool joined = co_await std::move(asking);
        if (!joined || !t.current()) co_return false;
        // Handed to the holdings only once joined; from then on teardown() stops it.
        m_run.held().hotspot = std::move(hotspot);
        // Gives the new network two seconds before scan() dials again. The ticket is not tested
        // after this pause; scan() does that.
        QCoro::Task<void> settling = m_run.services().wait(std::chrono::milliseconds(2000));
        co_await std::move(settling);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void PairingQrScan::reportTransport(PairingTransport transport) {
    if (m_run.disposed() || m_run.state().phase != PairingPhase::connecting) return;
    PairingState::Changes changes;
    changes.transport = transport;
    m_run.change(changes);
}

}  // namespace ostrel
