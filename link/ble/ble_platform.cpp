/*
 * Names the adapter states and counts discovery users, so that only the first start and the last
 * stop reach the platform's scan.
 */
#include "link/ble/ble_platform.h"

namespace ostrel::link {

const char* toString(BleAdapterState state) {
    switch (state) {
        case BleAdapterState::unknown: return "unknown";
        case BleAdapterState::unsupported: return "unsupported";
        case BleAdapterState::unauthorized: return "unauthorized";
        case BleAdapterState::poweredOff: return "poweredOff";
        case BleAdapterState::poweredOn: return "poweredOn";
    }
    return "unknown";
}

QCoro::Task<void> BleCentralManager::startDiscovery() {
    // Counted before the wait, so a second start arriving meanwhile returns at once instead of
    // scanning twice.
    if (m_discoveryUsers++ > 0) co_return;
    try {
        auto starting = startScan();
        co_await starting;
    } catch (...) {
        --m_discoveryUsers;
        throw;
    }
}

QCoro::Task<void> BleCentralManager::stopDiscovery() {
    if (m_discoveryUsers == 0) co_return;
    // With two users, the first stop takes 2 to 1 and the scan goes on.
    if (--m_discoveryUsers > 0) co_return;
    auto stopping = stopScan();
    co_await stopping;
}

}  // namespace ostrel::link
