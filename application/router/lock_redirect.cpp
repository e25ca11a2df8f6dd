/*
 * Maps each lock state to its own location and decides whether a navigation must be sent there
 * instead. While the vault is not unlocked, its state's location is the only one allowed.
 */
#include "application/router/lock_redirect.h"

#include "application/router/route_paths.h"

namespace ostrel {

namespace {

std::optional<QString> stayOn(const QString& own, const QString& location) {
    // Already there means no redirect, which is what ends the loop in OstrelRouter::go.
    if (location == own) return std::nullopt;
    return own;
}

}  // namespace

QString routeOf(const VaultLockState& state) {
    struct Visitor {
        QString operator()(const VaultStarting&) const { return RoutePaths::kSplash; }
        QString operator()(const VaultNeedsSetup&) const { return RoutePaths::kSetup; }
        QString operator()(const VaultLocked&) const { return RoutePaths::kUnlock; }
        QString operator()(const VaultUnlocked&) const { return RoutePaths::kVault; }
        QString operator()(const VaultRemoved&) const { return RoutePaths::kRemoved; }
    };
    return std::visit(Visitor{}, state);
}

std::optional<QString> lockRedirect(const VaultLockState& state, const QString& location) {
    if (std::holds_alternative<VaultUnlocked>(state)) {
        // Only these three lead on to the vault; other locations, the vault's own included, are
        // left alone.
        if (location == RoutePaths::kUnlock || location == RoutePaths::kSplash || location == RoutePaths::kSetup) {
            return RoutePaths::kVault;
        }
        return std::nullopt;
    }
    return stayOn(routeOf(state), location);
}

}  // namespace ostrel
