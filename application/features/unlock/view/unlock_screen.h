#pragma once

#include "application/data/settings/app_settings.h"
#include "application/features/unlock/controller/unlock.h"
#include "application/features/unlock/view/opening_curtain.h"
#include "application/features/unlock/view/unlock_dialogs.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class Lock;
class PatternLock;
class PinPad;

// The screen of a locked vault: the input of the chosen unlock method (biometric
// prompt, PIN pad, pattern or password), the chooser of the others, the lock-out
// countdown and the errors of its `Unlock`, and the two questions that need an explicit
// answer. While an attempt runs, and after it succeeded, the opening curtain replaces
// everything. The screen owns its `Unlock`: leaving the route ends both.
class UnlockScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Ostrel");
    static inline const QString kPasswordHint = QStringLiteral("Password");
    static inline const QString kUnlock = QStringLiteral("Unlock");
    static inline const QString kUseBiometric = QStringLiteral("Use Biometric");
    static inline const QString kAnotherMethod = QStringLiteral("Use another method");
    static inline const QString kStartOver = QStringLiteral("Start over");
    static inline const QString kChooserTitle = QStringLiteral("How would you like to unlock?");
    static inline const QString kConfirmItsYou = QStringLiteral("Confirm it is you");
    static inline const QString kTryAgain = QStringLiteral("Try again");

    UnlockScreen(std::unique_ptr<Unlock> unlock, std::shared_ptr<Lock> lock, QWidget* parent = nullptr);
    ~UnlockScreen() override;

    // The current preferences, or none while they load. The first one offers the first
    // method.
    void setSettings(std::optional<AppSettings> settings);

    Unlock& unlock() const { return *m_unlock; }
    OpeningCurtain* curtain() const { return m_curtain; }
    // The open question, if any (for tests and screenshots).
    OpenVaultDialog* openVaultDialog() const { return m_openDialog; }
    StartOverDialog* startOverDialog() const { return m_startOverDialog; }

private:
    void onUnlockChanged(const UnlockState& previous);
    void refresh();
    void rebuildInput();
    void focusInput();
    QWidget* buildInput();
    QWidget* buildChooser(const std::vector<UnlockMethod>& methods);
    void updateInputEnabled();
    void offerFirstMethod();
    void submitTypedPassword();
    void confirmOpen();
    void confirmStartOver();
    void clearPinPad();
    std::vector<UnlockMethod> methods() const;
    std::optional<QString> reason() const;

    std::unique_ptr<Unlock> m_unlock;
    std::shared_ptr<Lock> m_lock;
    std::optional<AppSettings> m_settings;
    bool m_offered = false;
    // The input was disabled by a lock-out (and gets the keyboard back when it ends).
    bool m_inputLockedOut = false;

    QWidget* m_stage = nullptr;
    QVBoxLayout* m_stageLayout = nullptr;
    QWidget* m_form = nullptr;
    QPointer<OpeningCurtain> m_curtain;
    QLabel* m_reason = nullptr;
    QWidget* m_inputHolder = nullptr;
    QVBoxLayout* m_inputLayout = nullptr;
    QPointer<QWidget> m_input;
    std::optional<std::pair<bool, UnlockMethod>> m_inputKey;
    std::vector<UnlockMethod> m_inputMethods;
    QLabel* m_error = nullptr;
    QLabel* m_lockout = nullptr;
    QPushButton* m_biometricButton = nullptr;
    QPushButton* m_anotherMethod = nullptr;
    QPushButton* m_startOver = nullptr;
    QPointer<QLineEdit> m_password;
    QPointer<QPushButton> m_unlockButton;
    QPointer<PinPad> m_pinPad;
    QPointer<PatternLock> m_patternLock;
    QPointer<OpenVaultDialog> m_openDialog;
    QPointer<StartOverDialog> m_startOverDialog;
};

}  // namespace ostrel
