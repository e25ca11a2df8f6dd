#pragma once

#include "application/core/provider.h"
#include "application/data/providers/stand_ins/stand_in_service.h"

namespace ostrel {

// Stands in for the Bluetooth LE gateway until the device-link transports exist: it
// keeps only whether it was started.
class BleGateway : public StandInService {
    Q_OBJECT

public:
    explicit BleGateway(Trace trace = {}) : StandInService("ble", std::move(trace)) {}

    QCoro::Task<> start() { return note("start", true); }
    QCoro::Task<> stop() { return note("stop", false); }
};

// Kept for the life of the process; stopped when discarded.
extern const Provider<BleGateway> bleGatewayProvider;

}  // namespace ostrel
