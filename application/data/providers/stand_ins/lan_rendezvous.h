#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// What a LAN presence is made for: one service type, under this device's name and key.
struct RendezvousRequest {
    std::optional<std::string> accountTag;
    std::string displayName;
    std::string fingerprint;
    std::string serviceType;
};

// Stands in for LAN presence and dialling until the device-link transports exist: it
// announces nothing and finds nobody.
class LanRendezvous {
public:
    explicit LanRendezvous(RendezvousRequest request) : m_request(std::move(request)) {}

    const RendezvousRequest& request() const { return m_request; }

private:
    RendezvousRequest m_request;
};

using RendezvousFactory = std::function<std::shared_ptr<LanRendezvous>(const RendezvousRequest&)>;

// The platform's rendezvous: a new LanRendezvous for each request.
std::shared_ptr<LanRendezvous> platformRendezvousFactory(const RendezvousRequest& request);

}  // namespace ostrel
