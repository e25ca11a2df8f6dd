#pragma once

#include "application/data/providers/stand_ins/device_sync.h"

namespace ostrel {

// Stands in for the service that runs device syncs over the engine until vault sync
// exists; construction has no other effect.
class DeviceSyncService {
public:
    explicit DeviceSyncService(DeviceSync& sync) : m_sync(sync) {}

    DeviceSync& sync() const { return m_sync; }

private:
    DeviceSync& m_sync;
};

}  // namespace ostrel
