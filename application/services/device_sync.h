#pragma once

namespace ostrel {

// The device-sync engine: exports snapshots and diffs of this device's vault and applies
// a peer's. Made by the composition root; nothing in the shell calls it.
class DeviceSync {
public:
    virtual ~DeviceSync() = default;
};

}  // namespace ostrel
