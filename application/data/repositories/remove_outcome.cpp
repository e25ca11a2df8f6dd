/*
 * Maps each removal outcome to a fixed text.
 */
#include "application/data/repositories/remove_outcome.h"

namespace ostrel {

std::string toString(RemoveOutcome outcome) {
    switch (outcome) {
        case RemoveOutcome::removed:
            return "RemoveOutcome.removed";
        case RemoveOutcome::notFound:
            return "RemoveOutcome.notFound";
        case RemoveOutcome::signedInWith:
            return "RemoveOutcome.signedInWith";
        case RemoveOutcome::lastAccessPassword:
            return "RemoveOutcome.lastAccessPassword";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without it the
    // function would end without a result.
    return "RemoveOutcome.notFound";
}

}  // namespace ostrel
