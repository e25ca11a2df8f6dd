/*
 * Drives the wizard as a state machine: a decision from the screen changes SetupState through
 * setState, which emits changed. The path runs from the master password or a join past the
 * biometric choice, where that is offered, to the PIN, the removal password and finish. Work that
 * has to wait runs in coroutines on a shared SetupServices. Since this object can be destroyed
 * while one is suspended, they keep their own reference to the services and test a QPointer before
 * touching members again.
 */
#include "application/features/setup/controller/setup.h"

#include "application/router/lock.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

namespace ostrel {

namespace {

constexpr qsizetype kMinPinLength = 4;
constexpr qsizetype kMinPatternPoints = 4;

QString textOf(const std::exception& error) { return QString::fromStdString(error.what()); }

}  // namespace

Setup::Setup(std::shared_ptr<SetupServices> services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

void Setup::chooseCreate() { setState({.step = SetupStep::masterPassword, .clearError = true}); }
void Setup::chooseJoin() { setState({.step = SetupStep::join, .clearError = true}); }
void Setup::backToWelcome() { setState({.step = SetupStep::welcome, .clearError = true}); }
void Setup::skipPattern() { setState({.step = SetupStep::pin, .clearError = true}); }
// Leaves the error alone, so a notice that came with the page, such as kDeviceKeyInFile, stays
// while the user switches cards.
void Setup::chooseBiometrics(bool wanted) { setState({.wantsBiometrics = wanted}); }

// A joined device has no master password page to pass, so it goes from the join step to the
// biometric choice or the PIN.
QCoro::Task<> Setup::continueAfterJoin() {
    setState({.clearError = true});
    co_await proceedPastPassword();
}

QCoro::Task<> Setup::setMasterPassword(QString password, QString deviceName) {
    // Once the vault exists a retry no longer needs the password, so an empty one is refused only
    // before that.
    if (password.isEmpty() && !m_vaultCreated) {
        setState({.error = SetupTexts::kEnterMasterPassword});
        co_return;
    }
    setState({.busy = true, .clearError = true});
    QPointer<Setup> self(this);
    auto services = m_services;
    bool keyInFile = false;
    try {
        if (!m_vaultCreated) {
            std::string typed = password.toStdString();
            crypto::VaultSession session = co_await services->createVault(std::move(typed));
            // The session is handed over before self is tested, so a vault made while the wizard
            // was closing is still opened.
            services->openSession(std::move(session));
            if (!self) co_return;
            m_vaultCreated = true;
            keyInFile = services->deviceKeyInPrivateFile();
        }
        const QString name = deviceName.trimmed();
        if (!m_deviceNamed && !name.isEmpty()) {
            try {
                std::string trimmed = name.toStdString();
                co_await services->renameDevice(std::move(trimmed));
            } catch (const std::exception&) {
                // The device keeps its generated name; the user can rename it later.
            }
            if (!self) co_return;
        }
        // Set after a failed rename or an empty name too, so a retry of the membership step does
        // not come back to naming.
        m_deviceNamed = true;
        if (!m_membershipEnsured) {
            co_await services->ensureMembership();
            if (!self) co_return;
            m_membershipEnsured = true;
        }
        setState({.busy = false});
        co_await proceedPastPassword();
        // Said on the next page: the vault works, but its device key is kept less well.
        if (self && keyInFile) setState({.error = SetupTexts::kDeviceKeyInFile});
    } catch (const std::exception& error) {
        if (self) setState({.busy = false, .error = SetupTexts::kCouldNotCreate + textOf(error)});
    }
}

QCoro::Task<> Setup::proceedPastPassword() {
    if (biometricOfferable()) {
        setState({.step = SetupStep::biometricChoice});
    } else {
        advancePastBiometrics(std::nullopt);
    }
    co_return;
}

// Asked anew each time rather than kept, since confirmBiometricChoice needs the answer as it
// stands at the click.
bool Setup::biometricOfferable() {
    return m_services->biometricKey().availability() == crypto::BiometricAvailability::available;
}

QCoro::Task<> Setup::confirmBiometricChoice() {
    if (!m_state.wantsBiometrics) {
        advancePastBiometrics(std::nullopt);
        co_return;
    }
    setState({.busy = true, .clearError = true});
    if (!biometricOfferable()) {
        setState({.wantsBiometrics = false, .busy = false});
        advancePastBiometrics(SetupTexts::kBiometricsNotSetUp);
        co_return;
    }
    QPointer<Setup> self(this);
    auto services = m_services;
    try {
        const crypto::VaultSession* session = services->currentSession();
        if (!session) throw std::logic_error("no open session");
        // The exported key is destroyed on both ways out: in the inner catch when store throws,
        // and before the first co_await when it succeeds, so it does not sit in a suspended
        // coroutine.
        crypto::SecureBytes kek = session->exportKek();
        try {
            services->biometricKey().store(kek);
        } catch (...) {
            kek.destroy();
            throw;
        }
        kek.destroy();
        co_await services->biometricEnabled();
        if (!self) co_return;
        setState({.busy = false});
        advancePastBiometrics(std::nullopt);
    } catch (const std::exception&) {
        // A failure here does not stop setup: the choice falls back to no biometrics and the PIN
        // page carries the message.
        if (!self) co_return;
        setState({.wantsBiometrics = false, .busy = false});
        advancePastBiometrics(SetupTexts::kBiometricFailed);
    }
}

// An empty message leaves the current error in place, since copyWith reads an absent error as no
// change.
void Setup::advancePastBiometrics(const std::optional<QString>& message) {
    setState({.step = SetupStep::pin, .error = message});
}

QCoro::Task<> Setup::setPattern(QString pattern) {
    if (pattern.size() < kMinPatternPoints) {
        setState({.error = SetupTexts::kPatternTooShort});
        co_return;
    }
    QPointer<Setup> self(this);
    const bool added = co_await addCredential(pattern, crypto::MethodKind::pattern, QStringLiteral("Pattern"),
                                              SetupTexts::kCouldNotAddPattern);
    // self comes first in the test because m_state is part of this object, which may be gone after
    // the await.
    if (self && added && !m_state.error) setState({.step = SetupStep::pin});
}

QCoro::Task<> Setup::setPin(QString pin) {
    if (pin.size() < kMinPinLength) {
        setState({.error = SetupTexts::kPinTooShort});
        co_return;
    }
    QPointer<Setup> self(this);
    const bool added =
        co_await addCredential(pin, crypto::MethodKind::pin, QStringLiteral("PIN"), SetupTexts::kCouldNotAddPin);
    if (self && added && !m_state.error) co_await toRemovalPassword();
}

QCoro::Task<bool> Setup::addCredential(QString secret, crypto::MethodKind kind, QString label,
                                       QString failurePrefix) {
    setState({.busy = true, .clearError = true});
    QPointer<Setup> self(this);
    auto services = m_services;
    try {
        const crypto::VaultSession* session = services->currentSession();
        if (!session) throw std::logic_error("no open session");
        // Named arguments: GCC 12 destroys temporaries inside a co_await twice.
        crypto::PasswordSecret typed{secret.toStdString()};
        std::string name = label.toStdString();
        co_await services->addMasterCredential(kind, std::move(name), std::move(typed), *session);
        co_await services->credentialAdded(kind);
    } catch (const std::exception& error) {
        // The page must not stay busy: the user can try again or skip.
        if (self) setState({.busy = false, .error = failurePrefix + textOf(error)});
        co_return false;
    }
    if (!self) co_return false;
    setState({.busy = false});
    co_return true;
}

// Reached after a PIN is added and from the PIN page's Skip alike. An account that already has a
// removal password ends setup here without the page.
QCoro::Task<> Setup::toRemovalPassword() {
    QPointer<Setup> self(this);
    auto services = m_services;
    bool alreadySet = false;
    try {
        alreadySet = co_await services->hasRemovalPassword();
    } catch (const std::exception&) {
        alreadySet = false;  // the page is offered instead
    }
    if (!self) co_return;
    if (alreadySet) {
        finish();
        co_return;
    }
    setState({.step = SetupStep::removalPassword, .clearError = true});
}

QCoro::Task<> Setup::submitRemovalPassword(QString password) {
    if (!password.isEmpty()) {
        setState({.busy = true, .clearError = true});
        QPointer<Setup> self(this);
        auto services = m_services;
        try {
            crypto::PasswordSecret typed(password.toStdString());
            QCoro::Task<void> setting = services->setRemovalPassword(std::move(typed));
            co_await std::move(setting);
        } catch (const std::exception& error) {
            // Finishing as if it were set would leave the account unguarded unknowingly.
            if (self) setState({.busy = false, .error = SetupTexts::kCouldNotSetRemoval + textOf(error)});
            co_return;
        }
        if (!self) co_return;
    }
    finish();
}

// Needs an open session and throws std::logic_error without one. The done state is published
// before the lock is told, so listeners of changed see the end of the wizard first.
void Setup::finish() {
    if (!m_services->currentSession()) throw std::logic_error("setup cannot finish without an open session");
    m_state = SetupState::finished();
    emit changed();
    m_services->lock().unlocked();
}

void Setup::setState(const SetupState::Changes& changes) {
    // changed goes out on each call, even when the new state equals the old one.
    m_state = m_state.copyWith(changes);
    emit changed();
}

}  // namespace ostrel
