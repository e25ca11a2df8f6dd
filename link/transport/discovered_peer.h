#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::link {

// How a discovery mechanism (beacon, DNS-SD, pairing QR code) describes a reachable peer.
struct DiscoveredPeer {
    std::string displayName;
    // Address texts, the preferred first: IPv4 or IPv6 literals or host names.
    std::vector<std::string> hosts;
    int port = 0;
    // The peer's printed device fingerprint, when it advertised one.
    std::optional<std::string> fingerprint;
    std::optional<std::string> accountTag;

    // The first host, or "" when there is none.
    std::string host() const { return hosts.empty() ? std::string() : hosts.front(); }

    bool operator==(const DiscoveredPeer&) const = default;
};

}  // namespace ostrel::link
