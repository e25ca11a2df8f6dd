/*
 * Turns a typed code or a biometric key into an open vault session. The submit methods hand a
 * secret to attempt(), which checks the lock-out, races the unlock against a time limit and sorts
 * the outcome: a wrong code is counted, a success goes on to succeed(), and a decoy or duress
 * outcome is parked until confirmDuress() or dismissDuress(). m_generation numbers the attempts,
 * so that an outdated outcome is dropped. Once constructed, the object changes its state through
 * replaceState(), which tells listeners the previous one.
 */
#include "application/features/unlock/controller/unlock.h"

#include "common/completer.h"
#include "application/router/lock.h"
#include "application/data/database/vault_dao.h"
#include "crypto/hardware/hardware_secret_missing.h"

#include <QCoreApplication>
#include <QPointer>

#include <sodium.h>

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ostrel {

namespace {

using std::chrono::milliseconds;

// Put into the race by the timer. errorText() has no case of its own for it, so the user reads the
// general could-not-open text.
class AttemptTimedOut : public std::runtime_error {
public:
    AttemptTimedOut() : std::runtime_error("no outcome within the time limit") {}
};

// One attempt raced against its time limit. Whoever comes second finds `settled` set:
// a late outcome then destroys the session it carries instead of delivering it.
struct AttemptRace {
    // Completed once, by the side that sets `settled`. From then on exactly one of `outcome` and
    // `error` is filled.
    Completer<bool> done;
    std::optional<crypto::UnlockOutcome> outcome;
    std::exception_ptr error;
    bool settled = false;
};

void destroySessionOf(crypto::UnlockOutcome& outcome) {
    std::visit(
        [](auto& value) {
            // Decided at compile time for each kind of outcome: one without a `session` member is
            // passed over, and a new kind that has one is covered without a change here.
            if constexpr (requires { value.session; }) value.session.destroy();
        },
        outcome);
}

QCoro::Task<> runUnlock(std::shared_ptr<UnlockServices> services, const crypto::UnlockSecret& secret,
                        std::shared_ptr<AttemptRace> race) {
    std::optional<crypto::UnlockOutcome> outcome;
    std::exception_ptr error;
    // openVault() does not await this coroutine, so an exception that escaped would reach nobody
    // and the screen would wait for the time limit. It travels in the race instead.
    try {
        outcome.emplace(co_await services->unlock(secret));
    } catch (...) {
        error = std::current_exception();
    }
    if (race->settled) {
        if (outcome) destroySessionOf(*outcome);
        co_return;
    }
    race->settled = true;
    race->outcome = std::move(outcome);
    race->error = error;
    // Comes after the results are stored, because the waiter reads them as soon as it goes on.
    race->done.complete(true);
}

// The attempt's outcome, or its error (a time-out included). Key derivation runs on a
// worker thread inside the repository, so the loop keeps turning and the timer can fire.
QCoro::Task<std::shared_ptr<AttemptRace>> openVault(std::shared_ptr<UnlockServices> services,
                                                     const crypto::UnlockSecret& secret, milliseconds timeout) {
    auto race = std::make_shared<AttemptRace>();
    // The context is the application and not the Unlock object, and the callback shares ownership
    // of the race, so the limit still ends the wait when the screen has gone.
    QTimer::singleShot(timeout, QCoreApplication::instance(), [race] {
        if (race->settled) return;
        race->settled = true;
        race->error = std::make_exception_ptr(AttemptTimedOut());
        race->done.complete(true);
    });
    // Not awaited on purpose: a QCoro task starts at once and runs on when its handle is dropped,
    // which lets the timer win the race.
    runUnlock(std::move(services), secret, race);
    co_await race->done;
    co_return race;
}

// What the screen says of an attempt that ended in an error. None of them is a guess.
QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const crypto::HardwareSecretMissing&) {
        return UnlockTexts::kDeviceKeyMissing;
    } catch (const RowTypeError& damage) {
        // Damage in the file: trying again changes nothing, so it is said as what it is.
        return QString::fromUtf8(std::string_view(damage.what()) == RowTypeError::kDamagedHeader
                                     ? RowTypeError::kDamagedHeader
                                     : RowTypeError::kDamagedRow);
    } catch (...) {
        return UnlockTexts::kCouldNotOpen;
    }
}

}  // namespace

// A free function over shared services, so it can finish after the screen has gone. The erase
// comes first: if it fails, the session and the lock state stay as they were.
QCoro::Task<bool> performStartOver(std::shared_ptr<UnlockServices> services) {
    bool erased = false;
    try {
        erased = co_await services->destroyVaultData();
    } catch (const std::exception&) {
        erased = false;
    }
    if (!erased) co_return false;
    services->closeSession();
    services->invalidateVaultExists();
    services->lock().setState(VaultNeedsSetup{});
    co_return true;
}

Unlock::Unlock(std::shared_ptr<UnlockServices> services, const Clock& clock,
               std::shared_ptr<LockoutStore> lockoutStore, milliseconds attemptTimeout, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_policy(std::move(lockoutStore), wallClockOf(clock), GuessLockout::StoreFaults::outlive),
      m_attemptTimeout(attemptTimeout) {
    m_countdown.setInterval(1000);
    connect(&m_countdown, &QTimer::timeout, this, &Unlock::tick);
    // A lock-out that outlived the last visit (or the last run of the program) shows at once.
    m_state.lockoutRemaining = milliseconds(m_policy.remaining());
    if (m_state.lockedOut()) m_countdown.start();
}

Unlock::~Unlock() {
    m_countdown.stop();
    // A parked outcome that was not confirmed ends with the screen, without being acted on.
    dropPending();
}

std::vector<UnlockMethod> Unlock::availableMethods(const AppSettings& settings) const {
    std::vector<UnlockMethod> methods;
    if (settings.biometricEnabled && !m_state.biometricsExhausted) methods.push_back(UnlockMethod::biometric);
    if (settings.hasPin) methods.push_back(UnlockMethod::pin);
    if (settings.hasPattern) methods.push_back(UnlockMethod::pattern);
    // Added without a condition, so the list is never empty and the password stays as the way in
    // when the others are missing or exhausted.
    methods.push_back(UnlockMethod::password);
    return methods;
}

void Unlock::chooseMethod(UnlockMethod method) {
    setState({.method = method, .choosing = false, .clearError = true});
}

void Unlock::showChooser() { setState({.choosing = true, .clearError = true}); }

void Unlock::dismissError() {
    // With no error there is nothing to clear, and listeners get no needless signal.
    if (m_state.error) setState({.clearError = true});
}

QCoro::Task<> Unlock::submitPassword(QString text) {
    // A named secret: GCC 12 destroys a temporary argument of a co_await twice.
    crypto::UnlockSecret secret = takeTypedSecret(text);
    co_await attempt(std::move(secret));
}

QCoro::Task<> Unlock::submitBiometric() {
    std::optional<crypto::SecureBytes> key = m_services->biometricKey().unlock();
    if (!key) {
        // A prompt that gives no key counts like a wrong code. If two failures came before, this
        // makes three, and 3 > 2 takes biometrics out of availableMethods().
        m_policy.recordFailure();
        // The countdown is not started here: a lock-out set now shows at the next attempt.
        setState({.error = UnlockTexts::kBiometricFailed,
                  .biometricsExhausted = m_policy.failures() > 2,
                  .choosing = true});
        co_return;
    }
    crypto::UnlockSecret secret = crypto::RawKeySecret{std::move(*key)};
    co_await attempt(std::move(secret));
}

QCoro::Task<> Unlock::attempt(crypto::UnlockSecret secret) {
    // Refused before any key is derived; the countdown is refreshed so that the screen shows the
    // time left.
    if (!m_policy.canAttempt()) {
        startCountdown();
        co_return;
    }
    // If this attempt is number 5 and abandonOpening() raises the counter to 6, the outcome of 5
    // no longer matches and is dropped below.
    const std::uint64_t generation = ++m_generation;
    setState({.busy = true, .lockoutRemaining = milliseconds::zero(), .clearError = true});

    QPointer<Unlock> self(this);
    auto services = m_services;
    std::shared_ptr<AttemptRace> race = co_await openVault(services, secret, m_attemptTimeout);
    // A holder that went away meanwhile takes nothing: the outcome's session is destroyed
    // with the race.
    if (!self) co_return;
    if (race->error) {
        // An outdated attempt must not touch the state, which by now belongs to something newer.
        // An error carries no session, so there is nothing to destroy.
        if (generation != m_generation) co_return;
        services->invalidateHardwareSecret();
        setState({.busy = false, .error = errorText(race->error)});
        co_return;
    }
    crypto::UnlockOutcome& outcome = *race->outcome;
    // Checked before the outcome is read, so an abandoned attempt neither adds a failure nor
    // resets the count.
    if (generation != m_generation) {
        destroySessionOf(outcome);
        co_return;
    }

    if (std::holds_alternative<crypto::UnlockFailure>(outcome)) {
        // Counted before the state is set, because biometricsExhausted is worked out from the new
        // count.
        m_policy.recordFailure();
        setState({.busy = false, .error = UnlockTexts::kIncorrect, .biometricsExhausted = m_policy.failures() > 2});
        // Shows the delay just set; while the count brings none, the remaining time is zero and
        // the timer stays off.
        startCountdown();
        co_return;
    }
    // Decoy and duress codes reset the count as well, since they are not wrong guesses.
    m_policy.recordSuccess();
    if (auto* decoy = std::get_if<crypto::UnlockDecoy>(&outcome)) {
        // At most one kind may be parked: finishDuress() acts on the first it finds, so a leftover
        // could be taken for the newer outcome.
        dropPending();
        m_pendingDecoy.emplace(std::move(decoy->session));
        setState({.busy = false, .duressPending = true});
    } else if (auto* scoped = std::get_if<crypto::UnlockScopedDuress>(&outcome)) {
        dropPending();
        m_pendingScopedDuress.emplace(std::move(scoped->session));
        setState({.busy = false, .duressPending = true});
    } else if (std::holds_alternative<crypto::UnlockDuress>(outcome)) {
        dropPending();
        // The secret itself is kept, because finishDuress() may make the typed code the password
        // of the new vault.
        m_pendingDuressSecret.emplace(std::move(secret));
        setState({.busy = false, .duressPending = true});
    } else if (auto* success = std::get_if<crypto::UnlockSuccess>(&outcome)) {
        co_await succeed(std::move(success->session));
    }
}

QCoro::Task<> Unlock::succeed(crypto::VaultSession session) {
    // The state stays busy throughout.
    QPointer<Unlock> self(this);
    auto services = m_services;
    try {
        // Asked before the session is handed to the program, so a removed device is erased without
        // its vault being opened.
        const bool revoked = co_await services->isDeviceRevoked();
        if (!self) co_return;
        if (revoked) {
            session.destroy();
            const bool erased = co_await services->destroyVaultData();
            if (!self) co_return;
            if (!erased) {
                // Claiming an erased device that is not would mislead the user.
                setState({.busy = false, .error = UnlockTexts::kRemovedEraseFailed});
                co_return;
            }
            services->closeSession();
            services->lock().removed();
            co_return;
        }
        // The session is given up to the migration, and the one that comes back is the one to
        // open.
        crypto::VaultSession refreshed = co_await services->migrateAndRefresh(std::move(session));
        if (!self) co_return;
        services->openSession(std::move(refreshed));
    } catch (const std::exception&) {
        session.destroy();
        if (self) setState({.busy = false, .error = UnlockTexts::kCouldNotOpen});
        co_return;
    }
    // The same two closing steps as in confirmDuress(): first the opening state, then the lock is
    // told.
    replaceState(UnlockState::openingState());
    services->lock().unlocked();
}

QCoro::Task<> Unlock::confirmDuress() {
    QPointer<Unlock> self(this);
    auto services = m_services;
    try {
        // With nothing parked this throws, and the user gets the could-not-open text instead of an
        // unlock.
        co_await finishDuress();
    } catch (const std::exception&) {
        // Whatever was pending is gone; say so instead of leaving a silent screen.
        if (self) setState({.busy = false, .error = UnlockTexts::kCouldNotOpen, .duressPending = false});
        co_return;
    }
    if (!self) co_return;
    replaceState(UnlockState::openingState());
    services->lock().unlocked();
}

QCoro::Task<> Unlock::finishDuress() {
    auto services = m_services;
    if (m_pendingDecoy) {
        crypto::VaultSession decoy = std::move(*m_pendingDecoy);
        m_pendingDecoy.reset();
        services->openSession(std::move(decoy));
        co_return;
    }
    if (m_pendingScopedDuress) {
        // Moved out and reset before the wait, so that a second confirmation meanwhile cannot run
        // the same deletion again.
        crypto::VaultSession scoped = std::move(*m_pendingScopedDuress);
        m_pendingScopedDuress.reset();
        co_await services->scopedDelete(scoped);
        scoped.destroy();
        co_return;
    }
    if (!m_pendingDuressSecret) throw std::logic_error("no decoy or duress outcome is pending");
    crypto::UnlockSecret secret = std::move(*m_pendingDuressSecret);
    m_pendingDuressSecret.reset();

    // The old vault, the hardware secret and the biometric key all go before createVault(); the
    // other way round, the wipe would take the new vault with it.
    co_await services->wipeVault();
    services->destroyHardwareSecret();
    services->biometricKey().forget();
    // The typed code itself becomes the new vault's password: handed on, never copied.
    std::optional<crypto::PasswordSecret> password;
    if (auto* typed = std::get_if<crypto::PasswordSecret>(&secret)) {
        password.emplace(std::move(*typed));
    } else {
        // A raw key is not a typed code that could serve as a password, so it is destroyed and the
        // new vault gets a random one.
        std::get<crypto::RawKeySecret>(secret).key.destroy();
        password.emplace(services->randomPassword());
    }
    crypto::VaultSession session = co_await services->createVault(std::move(*password));
    // Seeded before it is opened, so the program first meets the vault with its entries in place.
    co_await services->seedDecoyVault(session);
    services->openSession(std::move(session));
}

void Unlock::dismissDuress() {
    dropPending();
    setState({.duressPending = false});
}

void Unlock::abandonOpening() {
    // An attempt still waiting for its outcome is not interrupted: it runs to its end, finds its
    // number outdated and destroys the session it got.
    ++m_generation;
    setState({.busy = false, .opening = false, .clearError = true});
}

QCoro::Task<> Unlock::startOver() {
    QPointer<Unlock> self(this);
    const bool done = co_await performStartOver(m_services);
    // Success needs no word here, as performStartOver() has already moved the lock to its setup
    // state.
    if (!done && self) setState({.error = UnlockTexts::kEraseFailed});
}

void Unlock::setState(const UnlockState::Changes& changes) { replaceState(m_state.copyWith(changes)); }

void Unlock::replaceState(UnlockState next) {
    // The new state is in place before the signal, so a listener can compare it with the previous
    // one it is given.
    UnlockState previous = std::exchange(m_state, std::move(next));
    emit changed(previous);
}

void Unlock::startCountdown() {
    m_countdown.stop();
    setState({.lockoutRemaining = milliseconds(m_policy.remaining())});
    if (m_state.lockedOut()) m_countdown.start();
}

void Unlock::tick() {
    // Read anew from the policy rather than counted down by a second, so late or missed ticks do
    // not add up to an error.
    setState({.lockoutRemaining = milliseconds(m_policy.remaining())});
    if (!m_state.lockedOut()) m_countdown.stop();
}

void Unlock::dropPending() {
    // Sessions are destroyed explicitly before their holders are emptied. With nothing parked, the
    // whole method does nothing.
    if (m_pendingScopedDuress) m_pendingScopedDuress->destroy();
    if (m_pendingDecoy) m_pendingDecoy->destroy();
    m_pendingScopedDuress.reset();
    m_pendingDecoy.reset();
    if (m_pendingDuressSecret) {
        if (auto* raw = std::get_if<crypto::RawKeySecret>(&*m_pendingDuressSecret)) raw->key.destroy();
    }
    m_pendingDuressSecret.reset();
}

}  // namespace ostrel
