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

// LAN presence and dialling for one service type.
class Rendezvous {
public:
    virtual ~Rendezvous() = default;
    virtual const RendezvousRequest& request() const = 0;
};

// Makes a new presence for each request.
using RendezvousFactory = std::function<std::shared_ptr<Rendezvous>(const RendezvousRequest&)>;

}  // namespace ostrel
