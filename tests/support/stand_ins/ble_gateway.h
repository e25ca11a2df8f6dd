#pragma once

#include "tests/support/stand_ins/stand_in_service.h"
#include "application/services/ble_gateway.h"

namespace ostrel {

// Stands in for the Bluetooth LE gateway where no radio may be touched: it keeps only
// whether it was started.
class StandInBleGateway final : public StandInService, public BleGateway {
    Q_OBJECT

public:
    explicit StandInBleGateway(Trace trace = {}) : StandInService("ble", std::move(trace)) {}

    QCoro::Task<> start() override { return note("start", true); }
    QCoro::Task<> stop() override { return note("stop", false); }
};

}  // namespace ostrel
