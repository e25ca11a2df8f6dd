/*
 * Overrides the rendezvous factories of pairing, sync and sharing, and the list of local
 * addresses, in the container it is given. One factory serves all three: each rendezvous it makes
 * first adds its service type to a shared record, then joins the same loopback beacon. The caller
 * reads that record through the returned pointer.
 */
#include "tests/application/app/loopback_discovery.h"

#include "application/app/providers/pairing_providers.h"
#include "application/app/providers/sharing_providers.h"
#include "application/app/providers/sync_providers.h"
#include "application/core/provider_ref.h"
#include "link/lan/lan_beacon.h"
#include "link/lan/lan_rendezvous.h"

namespace ostrel::test {

namespace {

// One for the process, like the platform's shared beacon: a rendezvous may be dropped
// after the container that made it, and leaves its beacon as it goes.
link::LanBeacon& loopbackBeacon() {
    // Never deleted, so no destructor at process exit can take the beacon from a rendezvous that
    // still holds its address.
    static link::LanBeacon* beacon = new link::LanBeacon(link::LanBeacon::loopbackOnly());
    return *beacon;
}

}  // namespace

std::shared_ptr<LoopbackDiscovery> keepDiscoveryOnLoopback(ProviderContainer& container) {
    auto made = std::make_shared<LoopbackDiscovery>();
    // Captured by value, so the record lives on with the factories even if the caller drops its
    // pointer.
    const auto factory = [made](ProviderRef&) {
        return std::make_shared<link::RendezvousFactory>(
            [made](const link::RendezvousOptions& options) -> std::unique_ptr<link::Rendezvous> {
                made->serviceTypes.push_back(options.serviceType);
                link::LanRendezvous::Config config;
                config.beacon = &loopbackBeacon();
                config.dnsSd = false;
                return std::make_unique<link::LanRendezvous>(options, std::move(config));
            });
    };
    container.overrideWith(pairingRendezvousFactoryProvider, factory);
    container.overrideWith(syncRendezvousFactoryProvider, factory);
    container.overrideWith(sharingRendezvousFactoryProvider, factory);
    container.overrideWith(localAddressesProvider, [](ProviderRef&) {
        return std::make_shared<LocalAddressLister>([] { return std::vector<std::string>{"127.0.0.1"}; });
    });
    return made;
}

}  // namespace ostrel::test
