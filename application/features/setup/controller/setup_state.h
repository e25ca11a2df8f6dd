#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// The pages of the first-run wizard, in order.
enum class SetupStep { welcome, join, masterPassword, biometricChoice, pattern, pin, removalPassword, done };

// What the setup screen shows; replaced as a whole on every change.
struct SetupState {
    SetupStep step = SetupStep::welcome;
    bool wantsBiometrics = true;
    bool busy = false;
    std::optional<QString> error;

    struct Changes {
        std::optional<SetupStep> step;
        std::optional<bool> wantsBiometrics;
        std::optional<bool> busy;
        std::optional<QString> error;
        bool clearError = false;  // wins over a given error
    };
    SetupState copyWith(const Changes& changes) const;

    static SetupState finished() { return SetupState{SetupStep::done, true, false, std::nullopt}; }

    bool operator==(const SetupState&) const = default;
};

}  // namespace ostrel
