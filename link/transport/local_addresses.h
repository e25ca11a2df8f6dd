#pragma once

#include <string>
#include <vector>

namespace ostrel::link {

// Every address of every network interface that is neither loopback nor link-local, as
// text, in the order the interfaces list them (either address family): where another
// device on the same network can reach this one. Empty when listing fails.
std::vector<std::string> usableLocalAddresses();

}  // namespace ostrel::link
