#pragma once

#include <memory>
#include <string>
#include <vector>

#include "application/core/provider_container.h"

namespace ostrel::test {

// What the program's discovery asked for while a test ran: the service type of every
// rendezvous it made, in order.
struct LoopbackDiscovery {
    std::vector<std::string> serviceTypes;
};

// Keeps the program's finding and being found on this machine, wherever the test runs: the
// rendezvous that pairing, background sync and sharing make join one beacon that neither
// multicasts nor sweeps and publish nothing through DNS-SD, and the device's only address
// is 127.0.0.1 (so the pairing screens go on as on a machine with a network).
std::shared_ptr<LoopbackDiscovery> keepDiscoveryOnLoopback(ProviderContainer& container);

}  // namespace ostrel::test
