/*
 * Follows the pairing phase and asks for the sheet only on the step into enterCode, if no sheet is
 * open and nothing else holds it back.
 */
#include "application/features/pairing/controller/incoming_pairing_watch.h"

#include "application/features/pairing/controller/add_device_pairing_active.h"

namespace ostrel {

IncomingPairingWatch::IncomingPairingWatch(PairingStateHolder& pairing, std::function<bool()> canOpen,
                                           QObject* parent)
    : QObject(parent), m_pairing(&pairing), m_canOpen(std::move(canOpen)), m_previous(pairing.state().phase) {
    connect(&pairing, &PairingStateHolder::changed, this, &IncomingPairingWatch::onChanged);
}

void IncomingPairingWatch::onChanged() {
    if (!m_pairing) return;
    const PairingPhase previous = m_previous;
    const PairingPhase phase = m_pairing->state().phase;
    // Stored before the checks below, so an entry they turn down is not tried again while the
    // phase stays at enterCode.
    m_previous = phase;
    if (phase != PairingPhase::enterCode) return;
    if (previous == PairingPhase::enterCode || m_sheetOpen) return;
    if (addDevicePairingActive().value()) return;
    if (m_canOpen && !m_canOpen()) return;
    // Set before the signal, so a change raised while it is handled cannot open a second sheet.
    m_sheetOpen = true;
    emit openSheet();
}

}  // namespace ostrel
