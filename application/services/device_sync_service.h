#pragma once

namespace ostrel {

// Runs device syncs over the engine.
class DeviceSyncService {
public:
    virtual ~DeviceSyncService() = default;
};

}  // namespace ostrel
