/*
 * Names pairing transports, maps the connect ladder's ways onto them, and produces and publishes
 * the pairing state: a new state starts as a copy of the current one, then is stored and announced
 * whole.
 */
#include "application/features/pairing/controller/pairing_state.h"

namespace ostrel {

QString pairingTransportLabel(PairingTransport transport) {
    switch (transport) {
    case PairingTransport::wifiDirect: return QStringLiteral("Wi-Fi Direct");
    case PairingTransport::wifi: return QStringLiteral("Wi-Fi");
    case PairingTransport::hotspot: return QStringLiteral("hotspot");
    case PairingTransport::bluetooth: return QStringLiteral("Bluetooth");
    }
    return {};
}

PairingTransport pairingTransportOf(link::ConnectVia via) {
    switch (via) {
    case link::ConnectVia::wifiDirect: return PairingTransport::wifiDirect;
    case link::ConnectVia::wifi: return PairingTransport::wifi;
    case link::ConnectVia::hotspot: return PairingTransport::hotspot;
    case link::ConnectVia::bluetooth: return PairingTransport::bluetooth;
    }
    return PairingTransport::wifi;
}

// An unset field means keep, so a copy can replace `code`, `qrPayload`, `peerName` or `transport`
// but not empty them.
PairingState PairingState::copyWith(const Changes& changes) const {
    PairingState next = *this;
    if (changes.phase) next.phase = *changes.phase;
    if (changes.code) next.code = changes.code;
    if (changes.qrPayload) next.qrPayload = changes.qrPayload;
    if (changes.peerName) next.peerName = changes.peerName;
    if (changes.error) next.error = changes.error;
    if (changes.clearError) next.error.reset();
    if (changes.transport) next.transport = changes.transport;
    if (changes.transports) next.transports = *changes.transports;
    // The outer optional says whether to change, the inner one to what: a set outer with an empty
    // inner clears the name.
    if (changes.replacesDevice) next.replacesDevice = *changes.replacesDevice;
    return next;
}

void PairingStateHolder::publish(PairingState state) {
    // Stored before the signal, so a directly connected slot that reads `state()` sees the new
    // value.
    m_state = std::move(state);
    emit changed();
}

}  // namespace ostrel
