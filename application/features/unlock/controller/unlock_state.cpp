#include "application/features/unlock/controller/unlock_state.h"

namespace ostrel {

QString unlockMethodLabel(UnlockMethod method) {
    switch (method) {
    case UnlockMethod::biometric: return QStringLiteral("Biometrics");
    case UnlockMethod::pin: return QStringLiteral("PIN");
    case UnlockMethod::pattern: return QStringLiteral("Pattern");
    case UnlockMethod::password: return QStringLiteral("Password");
    }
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
    const qint64 seconds = (lockoutRemaining.count() + 999) / 1000;
    if (seconds < 60) return QStringLiteral("Try again in %1s").arg(seconds);
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes == 1) return QStringLiteral("Try again in 1 minute");
    return QStringLiteral("Try again in %1 minutes").arg(minutes);
}

UnlockState UnlockState::openingState() {
    UnlockState state;
    state.opening = true;
    return state;
}

}  // namespace ostrel
