#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Whether an address is an IPv4 address of a private LAN (10/8, 172.16/12, 192.168/16):
// the only addresses a QR code shown to a sender nearby may carry. IPv6, loopback,
// link-local and carrier-grade addresses are not.
bool isPrivateLanAddress(std::string_view address);

// The private LAN addresses among these, in their order.
std::vector<std::string> privateLanAddresses(const std::vector<std::string>& addresses);

}  // namespace ostrel
