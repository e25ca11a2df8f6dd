#pragma once

#include "tests/support/stand_ins/stand_in_service.h"
#include "application/services/auto_sync.h"

namespace ostrel {

// Stands in for background sync in tests that follow the lifecycle only: it syncs with
// nobody and keeps only whether it was asked to run.
class StandInAutoSync final : public StandInService, public AutoSync {
    Q_OBJECT

public:
    explicit StandInAutoSync(Trace trace = {}) : StandInService("autoSync", std::move(trace)) {}

    QCoro::Task<> start() override { return note("start", true); }
    QCoro::Task<> stop() override { return note("stop", false); }
    QCoro::Task<> wake() override { return note("wake", std::nullopt); }
    QCoro::Task<> syncNow() override { return note("syncNow", std::nullopt); }
    QCoro::Task<> notifyRemoved(Bytes) override { return note("notifyRemoved", std::nullopt); }
};

}  // namespace ostrel
