#pragma once

#include "application/core/provider.h"
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and JSON headers
#include "common/completer.h"
#include "application/data/settings/app_settings.h"
#endif

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel {

class SettingsStore;

namespace crypto {
class BiometricUnlockKey;
}

// The one holder through which the application reads and changes the device's
// preferences. It loads them from the settings store when built and turns each change
// into a new value that is written to the store before it is published. Changes run
// strictly one after another, each applied to the value the previous one published, so
// two changes started together are both kept. A change whose write fails throws to its
// caller and publishes nothing; the stored and published preferences stay as they were.
class Settings : public QObject {
    Q_OBJECT

public:
    using Change = std::function<AppSettings(const AppSettings&)>;

    // What the holder reaches through the composition root.
    struct Services {
        std::function<QCoro::Task<std::shared_ptr<SettingsStore>>()> store;
        std::function<std::shared_ptr<crypto::BiometricUnlockKey>()> biometricKey;
        // Deletes the unlock-method row that belongs to biometric unlock.
        std::function<QCoro::Task<>(std::string credentialId)> deleteCredentialRow;
        // Makes the watchers of the superseded flag read it again.
        std::function<void()> credentialSupersededCleared;
    };

    // A change reached a holder that was retired when the vault was wiped.
    class Retired : public std::logic_error {
    public:
        Retired() : std::logic_error("these settings belong to a wiped vault") {}
    };

    // Starts the first read at once.
    explicit Settings(Services services, QObject* parent = nullptr);
    ~Settings() override;

    // Loading until the first read is done, then the current preferences (or the read's
    // error). Every published value is a new object.
    AsyncValue<const AppSettings> state() const { return m_state; }
    // The current preferences, or the defaults while loading or failed.
    const AppSettings& valueOrDefaults() const;

    // The current preferences once the first read is done; rethrows its error.
    QCoro::Task<std::shared_ptr<const AppSettings>> current();

    // Applies `change` to the current value after every earlier change, writes the
    // result (all rows) and publishes it.
    QCoro::Task<> update(Change change);

    QCoro::Task<> credentialAdded(crypto::MethodKind kind);
    QCoro::Task<> biometricEnabled();
    QCoro::Task<> biometricDisabled();
    QCoro::Task<> setAutoLock(AutoLockTimeout timeout);
    QCoro::Task<> setLockOnBackground(bool on);
    QCoro::Task<> setSplashEnabled(bool on);
    QCoro::Task<> setDiscoverable(bool on);
    QCoro::Task<> setShowProfileChips(bool on);
    QCoro::Task<> setMaskedByDefault(bool on);
    QCoro::Task<> setHapticsEnabled(bool on);
    // "system", "light" or "dark".
    QCoro::Task<> setThemeMode(std::string mode);
    // A colour value or accent id.
    QCoro::Task<> setAccent(std::string value);
    QCoro::Task<> setIconColor(std::string value);
    QCoro::Task<> setIconBackground(std::string value);
    QCoro::Task<> setAppBackground(std::string value);
    // "photo" keeps the earlier photo unless one is given; any other kind clears it.
    QCoro::Task<> setBackground(std::string kind, std::optional<std::string> photo = std::nullopt);
    // Puts `value` first in the slot's recent colours (no duplicates, at most
    // kRecentColors); an empty value or "transparent" is not recorded.
    QCoro::Task<> recordColorRecent(std::string slot, std::string value);

    // Turns biometric unlock off after the system's biometric check: false, with nothing
    // changed, when it is off or the check yields no key.
    QCoro::Task<bool> disableBiometricAfterAuth();
    // Clears the flag another device raised when it replaced this device's credentials.
    QCoro::Task<> acknowledgeCredentialSuperseded();

    // After the vault was wiped this holder is replaced by one read from the emptied
    // table; from now on its changes throw Retired instead of writing the old vault's
    // unlock flags into the new vault.
    void retire();

    static constexpr std::size_t kRecentColors = 5;
    static constexpr const char* kTransparent = "transparent";

signals:
    // After the first read, and after every published change.
    void changed();

private:
    QCoro::Task<> load();
    QCoro::Task<std::shared_ptr<SettingsStore>> store();
    void publish(std::shared_ptr<const AppSettings> value);

    Services m_services;
    AsyncValue<const AppSettings> m_state;
    Completer<bool> m_loaded;
    // Completed when the latest queued change has finished.
    std::shared_ptr<Completer<bool>> m_tail;
    bool m_retired = false;
};

// Both handles are built by the composition root (app/providers).
// The handle of the one `Settings`; kept for the life of the process and rebuilt only
// when the settings store is, or when the vault was wiped (`vaultWiped`).
extern const Provider<Settings> settingsProvider;
// Whether another device has replaced this device's credentials; read once per build
// and dropped when nothing watches it.
extern const FutureProvider<bool> credentialSupersededProvider;

}  // namespace ostrel
