#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace ostrel {

// The process has started and the splash has not yet resolved whether a vault exists.
struct VaultStarting {
    bool operator==(const VaultStarting&) const = default;
};

// No vault on this device.
struct VaultNeedsSetup {
    bool operator==(const VaultNeedsSetup&) const = default;
};

// A vault exists and no session is open.
struct VaultLocked {
    std::optional<QString> reason;
    bool offerBiometrics = false;
    bool operator==(const VaultLocked&) const = default;
};

// A session is open.
struct VaultUnlocked {
    bool operator==(const VaultUnlocked&) const = default;
};

// Another device of the account removed this one and its vault data was erased.
struct VaultRemoved {
    bool operator==(const VaultRemoved&) const = default;
};

// The one input of navigation: every location redirects to the route of this state.
using VaultLockState = std::variant<VaultStarting, VaultNeedsSetup, VaultLocked, VaultUnlocked, VaultRemoved>;

}  // namespace ostrel
