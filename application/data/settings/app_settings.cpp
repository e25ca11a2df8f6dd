/*
 * Derives new preference values by copying the current one and overlaying only what the caller
 * gave, so the value a call starts from stays unchanged.
 */
#include "application/data/settings/app_settings.h"

namespace ostrel {

namespace {

// Tests whether a value was given, not what it is: a given false or "" still overwrites the field.
template <typename T>
void take(T& field, const std::optional<T>& given) {
    if (given) field = *given;
}

}  // namespace

AppSettings AppSettings::copyWith(const Changes& c) const {
    AppSettings next = *this;
    take(next.hasPin, c.hasPin);
    take(next.hasPattern, c.hasPattern);
    take(next.biometricEnabled, c.biometricEnabled);
    if (c.clearBiometricCredentialId) next.biometricCredentialId.reset();
    take(next.autoLock, c.autoLock);
    take(next.lockOnBackground, c.lockOnBackground);
    take(next.splashEnabled, c.splashEnabled);
    take(next.discoverable, c.discoverable);
    take(next.showProfileChips, c.showProfileChips);
    take(next.maskedByDefault, c.maskedByDefault);
    take(next.hapticsEnabled, c.hapticsEnabled);
    take(next.themeMode, c.themeMode);
    take(next.accentId, c.accentId);
    take(next.iconColorId, c.iconColorId);
    take(next.iconBackgroundId, c.iconBackgroundId);
    take(next.appBackgroundId, c.appBackgroundId);
    take(next.colorRecents, c.colorRecents);
    take(next.background, c.background);
    // take() cannot serve here: the field is itself optional, so T would be deduced as two
    // different types.
    if (c.backgroundPhoto) next.backgroundPhoto = c.backgroundPhoto;
    // Must follow the assignment above, or a given photo would win over the clear flag.
    if (c.clearBackgroundPhoto) next.backgroundPhoto.reset();
    return next;
}

AppSettings AppSettings::withCredential(crypto::MethodKind kind) const {
    switch (kind) {
    case crypto::MethodKind::pin: return copyWith({.hasPin = true});
    case crypto::MethodKind::pattern: return copyWith({.hasPattern = true});
    case crypto::MethodKind::biometric: return copyWith({.biometricEnabled = true});
    case crypto::MethodKind::password: break;
    }
    // A kind outside the four cases also ends here, unchanged.
    return *this;
}

}  // namespace ostrel
