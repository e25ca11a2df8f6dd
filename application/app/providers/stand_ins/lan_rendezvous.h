#pragma once

#include "application/services/rendezvous.h"

namespace ostrel {

// Stands in for LAN presence and dialling until the device-link transports exist: it
// announces nothing and finds nobody.
class StandInRendezvous final : public Rendezvous {
public:
    explicit StandInRendezvous(RendezvousRequest request) : m_request(std::move(request)) {}

    const RendezvousRequest& request() const override { return m_request; }

private:
    RendezvousRequest m_request;
};

// The platform's rendezvous: a new presence for each request.
std::shared_ptr<Rendezvous> platformRendezvousFactory(const RendezvousRequest& request);

}  // namespace ostrel
