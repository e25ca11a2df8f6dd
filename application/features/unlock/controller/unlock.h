#pragma once

#include "application/core/clock.h"
#include "application/data/settings/app_settings.h"
#include "application/data/repositories/guess_lockout.h"
#include "application/features/unlock/controller/unlock_services.h"
#include "application/features/unlock/controller/unlock_state.h"
#include "application/shared/typed_text.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// The texts the unlock flow shows.
struct UnlockTexts {
    static inline const QString kIncorrect = QStringLiteral("Incorrect");
    static inline const QString kBiometricFailed = QStringLiteral("Biometric check did not succeed");
    static inline const QString kDeviceKeyMissing = QStringLiteral(
        "This device's key is unavailable. Try again; if it persists, re-link this device from another.");
    static inline const QString kCouldNotOpen = QStringLiteral("Couldn't open the vault. Try again.");
    static inline const QString kEraseFailed =
        QStringLiteral("Couldn't erase everything on this device. Nothing was reset; try again.");
    static inline const QString kRemovedEraseFailed = QStringLiteral(
        "This device was removed from your account, but its data could not be erased. Try again.");
};

// Erases everything this device holds and returns to first-run setup. When any part of
// the erasure fails nothing moves on and the result is false.
QCoro::Task<bool> performStartOver(std::shared_ptr<UnlockServices> services);

// The state behind the unlock screen: turns a typed or released secret into one attempt
// against the vault, keeps the lock-out policy, routes each outcome (open, hold a decoy
// or duress code for the user's answer, or show a revoked device as removed) and offers
// start over. Lives as long as the screen.
class Unlock : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAttemptTimeout{30000};

    Unlock(std::shared_ptr<UnlockServices> services, const Clock& clock, std::shared_ptr<LockoutStore> lockoutStore,
           std::chrono::milliseconds attemptTimeout = kAttemptTimeout, QObject* parent = nullptr);
    ~Unlock() override;

    const UnlockState& state() const { return m_state; }
    GuessLockout& policy() { return m_policy; }

    // Biometrics (while enabled and not exhausted), PIN, pattern, then always the password.
    std::vector<UnlockMethod> availableMethods(const AppSettings& settings) const;

    void chooseMethod(UnlockMethod method);
    void showChooser();
    void dismissError();
    // Attempts the text as given (PIN pads and pattern locks submit here too).
    QCoro::Task<> submitPassword(QString text);
    QCoro::Task<> submitBiometric();
    // The user's answer to "Open the Vault?".
    QCoro::Task<> confirmDuress();
    void dismissDuress();
    // "Back to unlock": the running attempt's result is thrown away (its session destroyed).
    void abandonOpening();
    QCoro::Task<> startOver();

signals:
    // After every change; `previous` is the state before it.
    void changed(const ostrel::UnlockState& previous);

private:
    QCoro::Task<> attempt(crypto::UnlockSecret secret);
    QCoro::Task<> succeed(crypto::VaultSession session);
    QCoro::Task<> finishDuress();
    void setState(const UnlockState::Changes& changes);
    void replaceState(UnlockState next);
    void startCountdown();
    void tick();
    void dropPending();

    std::shared_ptr<UnlockServices> m_services;
    GuessLockout m_policy;
    std::chrono::milliseconds m_attemptTimeout;
    UnlockState m_state;
    QTimer m_countdown;
    std::optional<crypto::VaultSession> m_pendingScopedDuress;
    std::optional<crypto::UnlockSecret> m_pendingDuressSecret;
    std::optional<crypto::VaultSession> m_pendingDecoy;
    std::uint64_t m_generation = 0;
};

}  // namespace ostrel
