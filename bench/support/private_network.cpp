#include "bench/support/private_network.h"

#include <sched.h>

namespace ostrel::bench {

bool isolateNetwork() {
    if (unshare(CLONE_NEWNET) == 0) return true;
    // Without root: a user namespace of its own brings the right to make the network one.
    return unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
}

}  // namespace ostrel::bench
