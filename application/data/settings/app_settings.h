#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "application/data/settings/auto_lock_timeout.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel {

// Per colour slot ("accent", "iconColor", a profile's slot, ...), the recently
// chosen colour values, newest first.
using ColorRecents = std::map<std::string, std::vector<std::string>>;

// Every user preference of this device, as one immutable value. Built with
// designated initialisers (AppSettings{.hasPin = true}); the value built without
// arguments is the defaults, which readers use while the stored settings load.
//
// Equality: the type deliberately has no operator==. As the state of the Settings
// holder, a value is compared by identity, not by its fields: every value handed
// to the holder (every copyWith result, every read) counts as a change, even when
// all its fields match the previous one. A holder that wants "the very same
// object" keeps the value it already has instead of assigning a new one; that is
// what withCredential(password) stands for, returning an unchanged copy.
struct AppSettings {
    bool hasPin = false;
    bool hasPattern = false;
    bool biometricEnabled = false;
    // The unlock method row that belongs to biometric unlock; only ever read from
    // the store and cleared.
    std::optional<std::string> biometricCredentialId;
    AutoLockTimeout autoLock = AutoLockTimeout::fiveMinutes;
    bool lockOnBackground = false;
    bool splashEnabled = true;
    bool discoverable = true;
    bool showProfileChips = false;
    bool maskedByDefault = false;
    bool hapticsEnabled = true;
    // "system", "light" or "dark"; readers take anything else as "system".
    std::string themeMode = "system";
    // An accent id; "ember" and "" both mean the default palette.
    std::string accentId = "ember";
    // Colour values: "", "transparent", "#RRGGBB", "#AARRGGBB" or an accent id.
    std::string iconColorId;
    std::string iconBackgroundId;
    std::string appBackgroundId;
    ColorRecents colorRecents;
    // "mesh", "flat" or "photo"; anything else shows the mesh.
    std::string background = "mesh";
    // File name, in the application-support folder, of the background picture.
    std::optional<std::string> backgroundPhoto;

    // The arguments of copyWith: a given member replaces its field, an absent one
    // keeps it. A clear flag is the only way back to none, and wins over a given
    // photo; nothing sets biometricCredentialId.
    struct Changes {
        std::optional<bool> hasPin;
        std::optional<bool> hasPattern;
        std::optional<bool> biometricEnabled;
        std::optional<AutoLockTimeout> autoLock;
        std::optional<bool> lockOnBackground;
        std::optional<bool> splashEnabled;
        std::optional<bool> discoverable;
        std::optional<bool> showProfileChips;
        std::optional<bool> maskedByDefault;
        std::optional<bool> hapticsEnabled;
        std::optional<std::string> themeMode;
        std::optional<std::string> accentId;
        std::optional<std::string> iconColorId;
        std::optional<std::string> iconBackgroundId;
        std::optional<std::string> appBackgroundId;
        std::optional<ColorRecents> colorRecents;
        std::optional<std::string> background;
        std::optional<std::string> backgroundPhoto;
        bool clearBiometricCredentialId = false;
        bool clearBackgroundPhoto = false;
    };

    // settings.copyWith({.accentId = "sea", .clearBackgroundPhoto = true})
    AppSettings copyWith(const Changes& changes) const;

    // After an unlock method of this kind was added: pin sets hasPin, pattern
    // hasPattern, biometric biometricEnabled; password changes nothing.
    AppSettings withCredential(crypto::MethodKind kind) const;
};

}  // namespace ostrel
