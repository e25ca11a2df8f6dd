#pragma once

#include "application/core/timers.h"
#include "application/features/pairing/view/bluetooth_power.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// Over which radios a new device could reach this one right now.
struct ReachabilityRecord {
    bool bluetooth = false;
    bool hotspot = false;
    bool wifiDirect = false;
    bool wifiLan = false;
    bool operator==(const ReachabilityRecord&) const = default;
};

// Follows the reachability of this device while something shows it: it first asks for
// the radio to be switched on, then reports again every three seconds (network changes)
// and at once on every Bluetooth power change. Nothing is reported before the first
// look; destroying it stops everything.
class Reachability : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{3000};

    struct Inputs {
        std::shared_ptr<BluetoothPower> bluetooth;
        std::function<bool()> hasUsableAddress = hasUsableNetworkAddress;
        std::shared_ptr<Timers> timers;
    };

    explicit Reachability(Inputs inputs, QObject* parent = nullptr);
    ~Reachability() override;

    // Nothing until the first report.
    const std::optional<ReachabilityRecord>& state() const { return m_state; }

signals:
    void changed();

private:
    QCoro::Task<void> enable();
    QCoro::Task<void> readPower();
    void emitState();
    void publish();

    Inputs m_in;
    bool m_poweredOn = false;
    bool m_enableDone = false;
    bool m_emitWaiting = false;
    std::optional<ReachabilityRecord> m_state;
    std::unique_ptr<Timer> m_poll;
};

}  // namespace ostrel
