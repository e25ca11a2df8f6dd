#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ostrel {

// How a sync session reaches its peer.
enum class SyncTransportKind {
    wifi,       // a TCP channel over the LAN or a hotspot
    bluetooth,  // a Bluetooth LE link
};

// The short name that reads after "Connected over ".
inline const char* labelOf(SyncTransportKind kind) {
    return kind == SyncTransportKind::wifi ? "Wi-Fi" : "Bluetooth";
}

// The engine's overall status.
struct SyncEngineStatus {
    // Some session exists, authenticated or not.
    bool connected = false;
    // When the last round group that completed whole ended (ms since the epoch).
    std::optional<std::int64_t> lastSyncedMs;
    bool syncing = false;
    // Wi-Fi while any authenticated LAN or hotspot session exists, else Bluetooth while
    // an authenticated BLE session does.
    std::optional<SyncTransportKind> transport;

    bool operator==(const SyncEngineStatus&) const = default;
};

// One authenticated peer's link.
struct PeerLinkStatus {
    bool inSync = false;
    bool syncing = false;
    SyncTransportKind transport = SyncTransportKind::wifi;
    // Files are moving between this device and that peer (its own exchange, not another
    // peer's): the peer's card shows the transfer.
    bool transferring = false;
    // The peer's clock runs ahead of this device's bound: a version of its was skipped and
    // the two stay apart until the clocks agree.
    bool clockAhead = false;
    // This device's own clock is off (the linked devices agree on another time): its
    // changes are dated by theirs.
    bool ownClockOff = false;

    bool operator==(const PeerLinkStatus&) const = default;
};

// What a link shows while its peer's clock differs from this device's beyond the allowance.
inline constexpr const char* kClockAheadMessage = "Its clock and this device's differ by over five minutes";
// What a link shows while this device's own clock is off.
inline constexpr const char* kOwnClockOffMessage = "This device's clock is off; changes made here are dated by the "
                                                   "other devices' time";

// By peer fingerprint.
using PeerLinkMap = std::map<std::string, PeerLinkStatus>;

}  // namespace ostrel
