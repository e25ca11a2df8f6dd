/*
 * Turns each lock operation into a complete new state and passes it to setState, which stores it
 * before emitting changed, so a slot that reads state() sees the new value.
 */
#include "application/router/lock.h"

#include <utility>

namespace ostrel {

const Provider<Lock> lockProvider("lockProvider", ProviderLifetime::AutoDispose,
                                  [](ProviderRef&) { return std::make_shared<Lock>(); });

Lock::Lock(QObject* parent) : QObject(parent) {}

void Lock::setState(VaultLockState state) {
    m_state = std::move(state);
    emit changed();
}

void Lock::resolved(bool exists) {
    if (exists) {
        // This lock has no reason to show, but it does offer biometrics.
        setState(VaultLocked{std::nullopt, true});
    } else {
        setState(VaultNeedsSetup{});
    }
}

void Lock::unlocked() { setState(VaultUnlocked{}); }

void Lock::lock(bool offerBiometrics, std::optional<QString> reason) {
    setState(VaultLocked{std::move(reason), offerBiometrics});
}

void Lock::removed() { setState(VaultRemoved{}); }

void Lock::acknowledgeRemoval() { setState(VaultNeedsSetup{}); }

}  // namespace ostrel
