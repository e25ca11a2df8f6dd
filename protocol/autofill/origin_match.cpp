/*
 * Turns a match grade into its wire name; a value outside the enumerators also comes back as
 * "none".
 */
#include "protocol/autofill/origin_match.h"

namespace ostrel::protocol {

std::string_view nameOf(OriginMatch match) {
    switch (match) {
    case OriginMatch::exact:
        return "exact";
    case OriginMatch::relatedDomain:
        return "relatedDomain";
    case OriginMatch::none:
        break;
    }
    return "none";
}

}  // namespace ostrel::protocol
