#pragma once

#include "application/services/device_sync.h"
#include "application/services/device_sync_service.h"

namespace ostrel {

// Stands in for the service that runs device syncs over the engine until vault sync
// exists; construction has no other effect.
class StandInDeviceSyncService final : public DeviceSyncService {
public:
    explicit StandInDeviceSyncService(DeviceSync& sync) : m_sync(sync) {}

private:
    DeviceSync& m_sync;
};

}  // namespace ostrel
