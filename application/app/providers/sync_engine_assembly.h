#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "application/features/sync/controller/sync_engine_factory.h"

namespace ostrel {

class SyncEngineServices;

struct SyncEngineAssemblyOptions {
    // Unset: the real timers and the system clock.
    std::shared_ptr<Timers> timers;
    std::function<std::int64_t()> nowMs;
    SyncSessionOptions session;
    // Sees the engine's inputs before the engine is made (tests count its passes).
    std::function<void(AutoSyncInputs&)> adjustEngine;
};

// The composition of the sync engine over the program's services, as the AutoSync
// holder's factory. Each call reads the open vault and the paired devices, brings the
// device directory and the admissions up to date (as the master, devices paired before
// admissions were signed are admitted), then makes the sessions' parts and the engine's
// inputs from them. The device secret it takes is wiped on every way out unless the
// engine took it.
SyncEngineFactory makeSyncEngineFactory(std::shared_ptr<SyncEngineServices> services,
                                        SyncEngineAssemblyOptions options);

}  // namespace ostrel
