/*
 * Keeps the preferences in memory and writes each change through to the store. The constructor
 * starts load, which settles `m_loaded`; current waits for that. The setters build a Change, a
 * function from the old preferences to the new, and hand it to update, which runs the changes one
 * at a time. Coroutines that return to the holder after a wait check a QPointer first, because it
 * may have been destroyed meanwhile.
 */
#include "application/shell/settings/settings.h"

#include "application/data/settings/settings_store.h"
#include "crypto/hardware/biometric_unlock_key.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ostrel {

namespace {

// Ends a queued change whichever way it leaves, so the next one may run.
class QueueTurn {
public:
    explicit QueueTurn(std::shared_ptr<Completer<bool>> done) : m_done(std::move(done)) {}
    ~QueueTurn() { m_done->complete(true); }
    // A copy would complete the same turn twice.
    QueueTurn(const QueueTurn&) = delete;
    QueueTurn& operator=(const QueueTurn&) = delete;

private:
    std::shared_ptr<Completer<bool>> m_done;
};

// A finished task for functions that pass on another task: a plain return and co_return cannot be
// mixed in one function.
QCoro::Task<> nothingToDo() {
    co_return;
}

// The change that sets one field of the preferences.
template <class T>
Settings::Change setting(std::optional<T> AppSettings::Changes::*field, T value) {
    // The function runs when its turn comes, on the preferences of that moment. Two queued changes
    // to different fields therefore both survive.
    return [field, value = std::move(value)](const AppSettings& s) {
        AppSettings::Changes changes;
        changes.*field = value;
        return s.copyWith(changes);
    };
}

class HolderGone : public std::logic_error {
public:
    HolderGone() : std::logic_error("the settings holder is gone") {}
};

}  // namespace

Settings::Settings(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    // The task is not awaited, so load catches every error itself and keeps it in the state.
    load();
}

Settings::~Settings() {
    // Whoever still waits for the first read hears that it will never come.
    m_loaded.fail(std::make_exception_ptr(HolderGone()));
}

// The defaults are static because a reference is returned. A reference to the held value is good
// only while that value lives, which a later publish may end.
const AppSettings& Settings::valueOrDefaults() const {
    static const AppSettings kDefaults;
    return m_state.value ? *m_state.value : kDefaults;
}

QCoro::Task<std::shared_ptr<SettingsStore>> Settings::store() {
    if (!m_services.store) throw std::logic_error("no settings store");
    // Copied into the coroutine's frame, so the callable outlives a holder destroyed during the
    // wait.
    auto source = m_services.store;
    co_return co_await source();
}

QCoro::Task<> Settings::load() {
    QPointer<Settings> self(this);
    auto loaded = m_loaded;
    try {
        auto store = co_await self->store();
        auto value = std::make_shared<const AppSettings>(store->read());
        if (!self) co_return;
        // The state is set before the completer is settled, because those waiting in current read
        // it when they wake.
        self->m_state = {false, value, nullptr};
        loaded.complete(true);
        emit self->changed();
    } catch (...) {
        const auto error = std::current_exception();
        if (!self) co_return;
        // With no value held, valueOrDefaults serves the defaults.
        self->m_state = {false, nullptr, error};
        loaded.fail(error);
        emit self->changed();
    }
}

QCoro::Task<std::shared_ptr<const AppSettings>> Settings::current() {
    QPointer<Settings> self(this);
    // Waits on a local copy: the holder's own member may be gone by the time this resumes.
    auto loaded = m_loaded;
    co_await loaded;
    if (!self) throw HolderGone();
    if (self->m_state.error) std::rethrow_exception(self->m_state.error);
    std::shared_ptr<const AppSettings> value = self->m_state.value;
    co_return value;
}

void Settings::publish(std::shared_ptr<const AppSettings> value) {
    m_state = {false, std::move(value), nullptr};
    emit changed();
}

void Settings::retire() {
    // Changes still waiting in update then throw Retired instead of writing.
    m_retired = true;
}

QCoro::Task<> Settings::update(Change change) {
    QPointer<Settings> self(this);
    // Each call leaves its own completer at the tail and waits for the one before it, so changes
    // run in the order of the calls. With A, B and C called in turn, A finds no predecessor, B
    // waits for A and C waits for B. The exchange must come before the first wait, or two calls
    // could take the same predecessor.
    auto previous = std::exchange(m_tail, std::make_shared<Completer<bool>>());
    QueueTurn turn(m_tail);
    if (previous) co_await *previous;

    // Checked again after the later waits, as the holder can go or be retired during them.
    // Throwing still ends the turn through `turn`.
    if (!self) throw HolderGone();
    if (self->m_retired) throw Retired();
    auto store = co_await self->store();
    if (!self) throw HolderGone();
    // Waits for the first read, so an early change is applied to the stored preferences and not to
    // the defaults.
    auto value = co_await self->current();
    if (!self) throw HolderGone();
    if (self->m_retired) throw Retired();
    // Nothing is awaited from here to publish, so no other change can slip in between. The write
    // comes before publish: if it throws, memory keeps the old preferences and no signal is sent.
    auto next = std::make_shared<const AppSettings>(change(*value));
    store->write(*next);
    self->publish(std::move(next));
}

QCoro::Task<> Settings::credentialAdded(crypto::MethodKind kind) {
    return update([kind](const AppSettings& s) { return s.withCredential(kind); });
}

QCoro::Task<> Settings::biometricEnabled() {
    return update([](const AppSettings& s) {
        return s.copyWith({.biometricEnabled = true, .clearBiometricCredentialId = true});
    });
}

QCoro::Task<> Settings::biometricDisabled() {
    return update([](const AppSettings& s) {
        return s.copyWith({.biometricEnabled = false, .clearBiometricCredentialId = true});
    });
}

QCoro::Task<> Settings::setAutoLock(AutoLockTimeout timeout) {
    return update(setting(&AppSettings::Changes::autoLock, timeout));
}

QCoro::Task<> Settings::setLockOnBackground(bool on) {
    return update(setting(&AppSettings::Changes::lockOnBackground, on));
}

QCoro::Task<> Settings::setSplashEnabled(bool on) {
    return update(setting(&AppSettings::Changes::splashEnabled, on));
}

QCoro::Task<> Settings::setDiscoverable(bool on) {
    return update(setting(&AppSettings::Changes::discoverable, on));
}

QCoro::Task<> Settings::setShowProfileChips(bool on) {
    return update(setting(&AppSettings::Changes::showProfileChips, on));
}

QCoro::Task<> Settings::setMaskedByDefault(bool on) {
    return update(setting(&AppSettings::Changes::maskedByDefault, on));
}

QCoro::Task<> Settings::setHapticsEnabled(bool on) {
    return update(setting(&AppSettings::Changes::hapticsEnabled, on));
}

QCoro::Task<> Settings::setThemeMode(std::string mode) {
    return update(setting(&AppSettings::Changes::themeMode, std::move(mode)));
}

QCoro::Task<> Settings::setAccent(std::string value) {
    return update(setting(&AppSettings::Changes::accentId, std::move(value)));
}

QCoro::Task<> Settings::setIconColor(std::string value) {
    return update(setting(&AppSettings::Changes::iconColorId, std::move(value)));
}

QCoro::Task<> Settings::setIconBackground(std::string value) {
    return update(setting(&AppSettings::Changes::iconBackgroundId, std::move(value)));
}

QCoro::Task<> Settings::setAppBackground(std::string value) {
    return update(setting(&AppSettings::Changes::appBackgroundId, std::move(value)));
}

QCoro::Task<> Settings::setBackground(std::string kind, std::optional<std::string> photo) {
    return update([kind = std::move(kind), photo = std::move(photo)](const AppSettings& s) {
        if (kind == "photo") return s.copyWith({.background = kind, .backgroundPhoto = photo});
        // Any kind other than "photo" clears the stored photo, even when the caller passed one.
        return s.copyWith({.background = kind, .clearBackgroundPhoto = true});
    });
}

QCoro::Task<> Settings::recordColorRecent(std::string slot, std::string value) {
    if (value.empty() || value == kTransparent) return nothingToDo();
    return update([slot = std::move(slot), value = std::move(value)](const AppSettings& s) {
        // The new value goes first and its earlier entry is dropped: choosing b with a, b, c
        // recorded gives b, a, c. The cut to `kRecentColors` comes last, so it is the oldest
        // entries that fall off.
        std::vector<std::string> recents{value};
        if (auto found = s.colorRecents.find(slot); found != s.colorRecents.end()) {
            std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(recents),
                         [&](const std::string& earlier) { return earlier != value; });
        }
        if (recents.size() > kRecentColors) recents.resize(kRecentColors);
        // The change carries the whole map, so the other slots are copied along.
        ColorRecents all = s.colorRecents;
        all[slot] = std::move(recents);
        return s.copyWith({.colorRecents = std::move(all)});
    });
}

QCoro::Task<bool> Settings::disableBiometricAfterAuth() {
    QPointer<Settings> self(this);
    // A copy, so the callbacks can still be used if the holder goes during a wait.
    auto services = m_services;
    auto value = co_await current();
    if (!value->biometricEnabled) co_return false;

    auto key = services.biometricKey();
    // The unlocked key is never used, only destroyed: obtaining it is the check that must pass
    // before anything is removed. Without it the method returns false and changes nothing.
    std::optional<crypto::SecureBytes> kek = key->unlock();
    if (!kek) co_return false;
    kek->destroy();
    key->forget();

    if (value->biometricCredentialId) {
        if (!services.deleteCredentialRow)
            throw std::logic_error("no vault repository to delete the biometric method");
        // The task first: GCC 12 may destroy argument temporaries twice across a suspension.
        auto deleted = services.deleteCredentialRow(*value->biometricCredentialId);
        co_await deleted;
    }
    // Only the preference needs the holder, so its absence matters only from here on.
    if (!self) throw HolderGone();
    co_await self->biometricDisabled();
    co_return true;
}

QCoro::Task<> Settings::acknowledgeCredentialSuperseded() {
    // Copied before the wait; nothing after the wait touches the holder, so no QPointer is needed.
    auto services = m_services;
    auto store = co_await this->store();
    store->clearCredentialSuperseded();
    if (services.credentialSupersededCleared) services.credentialSupersededCleared();
}

}  // namespace ostrel
