// DNS-SD where this program has no binding to the system's own yet (Windows, macOS):
// discovery reports it as unavailable, and LAN presence carries on with the beacon alone.
#include "link/lan/lan_service_directory.h"

#include "link/link_error.h"

namespace ostrel::link {

std::unique_ptr<LanServiceDirectory> makeSystemServiceDirectory(LanServiceDirectory::Events) {
    throw LinkError("DNS-SD is not available on this system");
}

}  // namespace ostrel::link
