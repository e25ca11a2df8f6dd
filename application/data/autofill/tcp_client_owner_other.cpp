#include "application/data/autofill/tcp_client_owner.h"

namespace ostrel {

// No owner lookup here: every client is refused rather than trusted unseen, since the
// loopback address is open to every user of the machine.
bool tcpClientIsThisUser(Ipv4Endpoint, Ipv4Endpoint) { return false; }

}  // namespace ostrel
