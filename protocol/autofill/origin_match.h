#pragma once

#include <optional>
#include <string_view>

namespace ostrel::protocol {

// How a stored web address relates to the site asking. Declared best first: a lookup
// answer lists its candidates in this order.
enum class OriginMatch { exact, relatedDomain, none };

// The name the wire carries ("exact", "relatedDomain", "none").
std::string_view nameOf(OriginMatch match);

}  // namespace ostrel::protocol
