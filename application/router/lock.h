#pragma once

#include "application/core/provider.h"
#include "application/router/vault_lock_state.h"

#include <QObject>
#include <QString>

#include <optional>

namespace ostrel {

// The reasons shown on the unlock screen, with who sets them.
struct LockReasons {
    static inline const QString kInactivity = QStringLiteral("Locked after inactivity");  // idle time-out
    static inline const QString kBackground = QStringLiteral("Locked in the background");  // hidden
    static inline const QString kExit = QStringLiteral("Locked on exit");                  // detached
    static inline const QString kLockNow = QStringLiteral("Locked");                       // lock-now control
};

// Holds the lock state. No operation checks the current state: any may be called in
// any state, and the router's redirect decides what is shown. Whoever locks closes the
// open session first; whoever unlocks opens it first.
class Lock : public QObject {
    Q_OBJECT

public:
    explicit Lock(QObject* parent = nullptr);

    const VaultLockState& state() const { return m_state; }

    // Replaces the state (start over and factory reset set `VaultNeedsSetup` this way).
    void setState(VaultLockState state);

    // The splash hand-off: locked with the biometric offer when a vault exists, else setup.
    void resolved(bool exists);
    void unlocked();
    void lock(bool offerBiometrics, std::optional<QString> reason);
    void removed();
    void acknowledgeRemoval();

signals:
    // After every operation, also one that sets an equal state.
    void changed();

private:
    VaultLockState m_state = VaultStarting{};
};

// The handle of the one `Lock`; disposed when nothing watches it, but the router
// listens to it for its whole life.
extern const Provider<Lock> lockProvider;

}  // namespace ostrel
