#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// What the vault screen shows of vault sync with the user's other devices.
struct SyncStatus {
    // A live link to at least one peer.
    bool connected = false;
    // When a sync last completed (milliseconds since the epoch), none when never.
    std::optional<std::int64_t> lastSyncedMs;
    // A sync run is under way.
    bool syncing = false;

    bool operator==(const SyncStatus&) const = default;
};

// The sync engine's status and the one forced run the vault screen asks for.
class SyncIndicator {
public:
    virtual ~SyncIndicator() = default;
    virtual SyncStatus status() const = 0;
    // Whether any paired device is known; false until known.
    virtual bool hasLinkedDevices() const = 0;
    // Called after the status or the paired devices change; one listener, replaced by the next.
    virtual void setListener(std::function<void()> changed) = 0;
    // Some way to the other devices is switched on: Wi-Fi, Ethernet or a VPN, or a
    // powered Bluetooth adapter.
    virtual QCoro::Task<bool> reachable() = 0;
    // Starts the engine when it is not running and completes when one forced run is done.
    virtual QCoro::Task<> syncNow() = 0;
};

}  // namespace ostrel
