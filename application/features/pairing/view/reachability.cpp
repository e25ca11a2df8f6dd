#include "application/features/pairing/view/reachability.h"

#include "application/core/async/detach.h"
#include "link/transport/local_addresses.h"

namespace ostrel {

bool hasUsableNetworkAddress() {
    return !link::usableLocalAddresses().empty();
}

Reachability::Reachability(Inputs inputs, QObject* parent) : QObject(parent), m_in(std::move(inputs)) {
    detach(this, enable());
    if (m_in.bluetooth) {
        connect(m_in.bluetooth.get(), &BluetoothPower::poweredChanged, this, [this](bool on) {
            m_poweredOn = on;
            emitState();
        });
    }
    if (m_in.timers) m_poll = m_in.timers->every(kPollInterval, [this] { emitState(); });
    detach(this, readPower());
}

Reachability::~Reachability() = default;

QCoro::Task<void> Reachability::enable() {
    QPointer<Reachability> self(this);
    if (m_in.bluetooth) {
        try {
            QCoro::Task<bool> enabling = m_in.bluetooth->requestEnable();
            co_await std::move(enabling);
        } catch (...) {
            // A radio that cannot be switched on is reported as off.
        }
    }
    if (!self) co_return;
    m_enableDone = true;
    if (m_emitWaiting) publish();
}

QCoro::Task<void> Reachability::readPower() {
    if (!m_in.bluetooth) co_return;
    QPointer<Reachability> self(this);
    bool on = false;
    try {
        QCoro::Task<bool> reading = m_in.bluetooth->isPoweredOn();
        on = co_await std::move(reading);
    } catch (...) {
        on = false;
    }
    if (!self) co_return;
    m_poweredOn = on;
    emitState();
}

void Reachability::emitState() {
    // Every report waits for the request to switch the radio on, so the first one does
    // not show a radio as off that is only coming up.
    if (!m_enableDone) {
        m_emitWaiting = true;
        return;
    }
    publish();
}

void Reachability::publish() {
    m_emitWaiting = false;
    const bool lan = m_in.hasUsableAddress ? m_in.hasUsableAddress() : false;
    const ReachabilityRecord next{.bluetooth = m_poweredOn, .hotspot = false, .wifiDirect = false, .wifiLan = lan};
    if (m_state == next) return;
    m_state = next;
    emit changed();
}

}  // namespace ostrel
