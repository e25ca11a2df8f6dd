#pragma once

#include "application/core/provider.h"
#include "application/data/providers/stand_ins/stand_in_service.h"

namespace ostrel {

// Stands in for background sync until vault sync exists: with no paired device there is
// nobody to sync with, so it keeps only whether it was asked to run.
class AutoSync : public StandInService {
    Q_OBJECT

public:
    explicit AutoSync(Trace trace = {}) : StandInService("autoSync", std::move(trace)) {}

    QCoro::Task<> start() { return note("start", true); }
    QCoro::Task<> stop() { return note("stop", false); }
    // Syncs at once when running; completes at once otherwise.
    QCoro::Task<> wake() { return note("wake", std::nullopt); }
};

extern const Provider<AutoSync> autoSyncProvider;

}  // namespace ostrel
