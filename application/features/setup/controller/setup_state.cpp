/*
 * Derives the next state from the current one: an absent field in Changes keeps its value, so only
 * clearError can empty error.
 */
#include "application/features/setup/controller/setup_state.h"

namespace ostrel {

SetupState SetupState::copyWith(const Changes& changes) const {
    SetupState next = *this;
    if (changes.step) next.step = *changes.step;
    if (changes.wantsBiometrics) next.wantsBiometrics = *changes.wantsBiometrics;
    if (changes.busy) next.busy = *changes.busy;
    if (changes.error) next.error = changes.error;
    if (changes.clearError) next.error.reset();
    return next;
}

}  // namespace ostrel
