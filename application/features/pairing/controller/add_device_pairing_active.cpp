/*
 * Keeps one process-wide flag, created on first use, and stores a new value before announcing it
 * to listeners.
 */
#include "application/features/pairing/controller/add_device_pairing_active.h"

namespace ostrel {

void AddDevicePairingActive::set(bool value) {
    if (value == m_value) return;
    m_value = value;
    emit changed(value);
}

AddDevicePairingActive& addDevicePairingActive() {
    static AddDevicePairingActive instance;
    return instance;
}

}  // namespace ostrel
