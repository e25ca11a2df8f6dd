/*
 * Supplies the wording of the unlock screen and derives new states from old ones. A state is not
 * edited in place here: copyWith lays the given changes over a copy, so the state before and the
 * state after can be compared.
 */
#include "application/features/unlock/controller/unlock_state.h"

#include "application/data/repositories/lockout_schedule.h"

namespace ostrel {

QString unlockMethodLabel(UnlockMethod method) {
    switch (method) {
    case UnlockMethod::biometric: return QStringLiteral("Biometrics");
    case UnlockMethod::pin: return QStringLiteral("PIN");
    case UnlockMethod::pattern: return QStringLiteral("Pattern");
    case UnlockMethod::password: return QStringLiteral("Password");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

QString unlockMethodDescription(UnlockMethod method) {
    switch (method) {
    case UnlockMethod::pin: return QStringLiteral("Your numeric code");
    case UnlockMethod::pattern: return QStringLiteral("Connect the dots");
    case UnlockMethod::biometric:
    case UnlockMethod::password: return {};
    }
    return {};
}

UnlockState UnlockState::copyWith(const Changes& changes) const {
    UnlockState next = *this;
    if (changes.busy) next.busy = *changes.busy;
    if (changes.opening) next.opening = *changes.opening;
    if (changes.error) next.error = changes.error;
    // Has to follow the assignment above: with error "Incorrect" and clearError both given, the
    // copy ends with no error.
    if (changes.clearError) next.error.reset();
    if (changes.lockoutRemaining) next.lockoutRemaining = *changes.lockoutRemaining;
    if (changes.biometricsExhausted) next.biometricsExhausted = *changes.biometricsExhausted;
    if (changes.duressPending) next.duressPending = *changes.duressPending;
    if (changes.method) next.method = *changes.method;
    if (changes.choosing) next.choosing = *changes.choosing;
    return next;
}

std::optional<QString> UnlockState::lockoutMessage() const {
    if (!lockedOut()) return std::nullopt;
    return QString::fromStdString(lockout_schedule::message(lockoutRemaining));
}

// Starts from the defaults, not from the current state, so an old error, countdown or pending
// question does not carry over.
UnlockState UnlockState::openingState() {
    UnlockState state;
    state.opening = true;
    return state;
}

}  // namespace ostrel
