#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace ostrel {

// The ways the unlock screen takes a secret, in the order it lists them. (Not the
// stored unlock-method record of the vault.)
enum class UnlockMethod { biometric, pin, pattern, password };

QString unlockMethodLabel(UnlockMethod method);
// Empty for biometrics and the password.
QString unlockMethodDescription(UnlockMethod method);

// What the unlock screen shows; replaced as a whole on every change.
struct UnlockState {
    bool busy = false;                          // an attempt is running
    bool opening = false;                       // it succeeded; the vault is being shown
    std::optional<QString> error;               // the message under the input
    std::chrono::milliseconds lockoutRemaining{0};
    bool biometricsExhausted = false;           // three or more failures in a row
    bool duressPending = false;                 // a decoy or duress outcome awaits the answer
    UnlockMethod method = UnlockMethod::biometric;
    bool choosing = false;                      // the chooser is shown instead of an input

    struct Changes {
        std::optional<bool> busy;
        std::optional<bool> opening;
        std::optional<QString> error;
        std::optional<std::chrono::milliseconds> lockoutRemaining;
        std::optional<bool> biometricsExhausted;
        std::optional<bool> duressPending;
        std::optional<UnlockMethod> method;
        std::optional<bool> choosing;
        bool clearError = false;  // wins over a given error
    };
    UnlockState copyWith(const Changes& changes) const;

    bool lockedOut() const { return lockoutRemaining > std::chrono::milliseconds::zero(); }
    // "Try again in 5s", "Try again in 1 minute", "Try again in 2 minutes"; none when free.
    std::optional<QString> lockoutMessage() const;

    // The state while the application switches to the vault.
    static UnlockState openingState();

    bool operator==(const UnlockState&) const = default;
};

}  // namespace ostrel
