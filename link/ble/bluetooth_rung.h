#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

#include "link/rendezvous/connect_ladder.h"
#include "link/rendezvous/delay.h"
#include "link/rendezvous/purpose_gateway.h"

namespace ostrel::link {

// Reaches a device over the short-range carrier with the purpose "pair": starts the
// gateway, takes the first link a peer opens for that purpose (iConnected false), and
// dials the devices of each scan in turn (iConnected true), within the limit. The link's
// clean-up removes whatever "pair" handler the gateway holds then; the gateway itself is
// left running.
class BluetoothRung final : public LadderRung {
public:
    static constexpr const char* kPurpose = "pair";
    static constexpr std::chrono::milliseconds kLimit{40'000};

    explicit BluetoothRung(PurposeGateway& gateway, std::chrono::milliseconds limit = kLimit,
                           Delay delay = realDelay());
    ConnectVia via() const override { return ConnectVia::bluetooth; }
    QCoro::Task<std::optional<RungLink>> run(LadderDisposal disposal) override;

private:
    PurposeGateway& m_gateway;
    std::chrono::milliseconds m_limit;
    Delay m_delay;
};

}  // namespace ostrel::link
