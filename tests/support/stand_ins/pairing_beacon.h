#pragma once

#include "tests/support/stand_ins/stand_in_service.h"
#include "application/services/pairing_beacon.h"

namespace ostrel {

// Stands in for the pairing beacon: it announces nothing and keeps only whether it is
// wanted.
class StandInPairingBeacon final : public StandInService, public PairingBeacon {
    Q_OBJECT

public:
    explicit StandInPairingBeacon(Trace trace = {}) : StandInService("beacon", std::move(trace)) {}

    QCoro::Task<> start() override { return note("start", true); }
    QCoro::Task<> stop() override { return note("stop", false); }
};

}  // namespace ostrel
