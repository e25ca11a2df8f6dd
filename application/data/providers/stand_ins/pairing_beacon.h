#pragma once

#include "application/core/provider.h"
#include "application/data/providers/stand_ins/stand_in_service.h"

namespace ostrel {

// Stands in for the pairing beacon until pairing exists: it keeps only whether it is
// wanted.
class PairingBeacon : public StandInService {
    Q_OBJECT

public:
    explicit PairingBeacon(Trace trace = {}) : StandInService("beacon", std::move(trace)) {}

    QCoro::Task<> start() { return note("start", true); }
    QCoro::Task<> stop() { return note("stop", false); }
};

extern const Provider<PairingBeacon> pairingBeaconProvider;

}  // namespace ostrel
