/*
 * Refuses every removal password, reporting the refusal through the returned task.
 */
#include "application/data/providers/stand_ins/membership_service.h"

#include <stdexcept>

namespace ostrel {

QCoro::Task<> MembershipService::setRemovalPassword(std::string) {
    throw std::runtime_error(kNoRemovalPassword);
    // Never reached, but it makes this a coroutine, so the error surfaces when the task is
    // awaited.
    co_return;
}

}  // namespace ostrel
