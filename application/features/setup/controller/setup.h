#pragma once

#include "application/features/setup/controller/setup_services.h"
#include "application/features/setup/controller/setup_state.h"

#include <QObject>

#include <memory>

namespace ostrel {

// The texts the wizard shows.
struct SetupTexts {
    static inline const QString kEnterMasterPassword = QStringLiteral("Enter a master password");
    static inline const QString kCouldNotCreate = QStringLiteral("Could not create your vault: ");
    static inline const QString kDeviceKeyInFile = QStringLiteral(
        "Your vault is ready. The system keyring would not store this device's key, so Ostrel keeps it in a "
        "private file in your data folder instead; it moves into the keyring once the keyring accepts it.");
    static inline const QString kBiometricsNotSetUp = QStringLiteral("Biometrics are not set up on this device");
    static inline const QString kBiometricFailed = QStringLiteral("Could not set up biometric unlock");
    static inline const QString kPatternTooShort = QStringLiteral("Connect at least 4 points");
    static inline const QString kPinTooShort = QStringLiteral("Use at least 4 digits");
    static inline const QString kCouldNotAddPin = QStringLiteral("Could not add the PIN: ");
    static inline const QString kCouldNotAddPattern = QStringLiteral("Could not add the pattern: ");
    static inline const QString kCouldNotSetRemoval = QStringLiteral("Could not set the removal password: ");
};

// The first-run wizard: creates a vault (or follows a join), offers biometric unlock,
// asks for a PIN and the account's removal password, then unlocks. The screen shows
// one page per step and forwards every decision here. Lives as long as the screen.
class Setup : public QObject {
    Q_OBJECT

public:
    explicit Setup(std::shared_ptr<SetupServices> services, QObject* parent = nullptr);

    const SetupState& state() const { return m_state; }

    void chooseCreate();
    void chooseJoin();
    void backToWelcome();
    QCoro::Task<> continueAfterJoin();
    // The raw texts of the password and device-name fields. A retry after a failure
    // past vault creation resumes where it failed: the vault is made once.
    QCoro::Task<> setMasterPassword(QString password, QString deviceName);
    void chooseBiometrics(bool wanted);
    QCoro::Task<> confirmBiometricChoice();
    void skipPattern();
    QCoro::Task<> setPattern(QString pattern);
    QCoro::Task<> setPin(QString pin);
    QCoro::Task<> toRemovalPassword();
    // An empty text skips; a failure to store a non-empty one stays on the page.
    QCoro::Task<> submitRemovalPassword(QString password);
    void finish();

signals:
    void changed();

private:
    QCoro::Task<> proceedPastPassword();
    bool biometricOfferable();
    void advancePastBiometrics(const std::optional<QString>& message);
    // True when the method was added; otherwise the error is shown.
    QCoro::Task<bool> addCredential(QString secret, crypto::MethodKind kind, QString label, QString failurePrefix);
    void setState(const SetupState::Changes& changes);

    std::shared_ptr<SetupServices> m_services;
    SetupState m_state;
    // How far vault creation got, so a retry does not make a second vault over the first.
    bool m_vaultCreated = false;
    bool m_deviceNamed = false;
    bool m_membershipEnsured = false;
};

}  // namespace ostrel
