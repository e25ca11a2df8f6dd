/*
 * Checks how the settings holder loads, changes and saves preferences over a real database in a
 * temporary folder. The holder gets its store, biometric key and row deletion through callbacks
 * that the fixture supplies, so a test can delay the store or inspect what was asked. The tests
 * compare the holder's published value with what is read back from the database, since the two
 * must agree after success and after failure.
 */
#include "application/shell/settings/settings.h"

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/settings/settings_store.h"
#include "crypto/hardware/biometric_unlock_key.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Not an anonymous namespace: coroutine frames may not hold types without linkage.
namespace ostrel::settings_test {

using test::runTask;
using ::testing::ElementsAre;

// Releases a fixed key, or nothing, and counts what it is asked.
class FakeBiometricKey : public crypto::BiometricUnlockKey {
public:
    void store(const crypto::SecureBytes&) override {}
    std::optional<crypto::SecureBytes> unlock() override {
        ++prompts;
        // Returning nothing stands for a prompt that did not succeed. It is still counted, because
        // the prompt was made.
        if (!releases) return std::nullopt;
        auto key = crypto::SecureBytes::zeros(32);
        // Keeps a copy of the key handed out, so a test can tell that a release really took place.
        released = std::make_shared<crypto::SecureBytes>(key.clone());
        return key;
    }
    void forget() override { ++forgets; }
    crypto::BiometricAvailability availability() override {
        return crypto::BiometricAvailability::available;
    }

    bool releases = true;
    int prompts = 0;
    int forgets = 0;
    std::shared_ptr<crypto::SecureBytes> released;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }

    // The callbacks capture the fixture and read its members when called, not when the holder is
    // made. The fixture must therefore outlive the holder, and a test has to set `gate` before any
    // read it means to hold back.
    std::unique_ptr<Settings> makeHolder() {
        Settings::Services services;
        services.store = [this]() -> QCoro::Task<std::shared_ptr<SettingsStore>> {
            // Without a gate the store is delivered at once; with one, delivery waits until the
            // test completes it.
            if (gate) co_await *gate;
            // A copy: GCC 12 moves from a member named in co_return.
            std::shared_ptr<SettingsStore> shared = store;
            co_return shared;
        };
        services.biometricKey = [this] { return biometricKey; };
        services.deleteCredentialRow = [this](std::string id) -> QCoro::Task<> {
            deletedRows.push_back(id);
            co_return;
        };
        services.credentialSupersededCleared = [this] { ++supersededCleared; };
        return std::make_unique<Settings>(std::move(services));
    }

    // Runs current() to its end, so the first read is over before the test goes on.
    std::shared_ptr<Settings> loadedHolder() {
        std::shared_ptr<Settings> holder = makeHolder();
        runTask(holder->current());
        return holder;
    }

    // Reads through a new store, so the result comes from the database and not from the holder's
    // memory.
    AppSettings stored() { return SettingsStore(VaultDao(*database)).read(); }

    std::string row(const std::string& key) {
        // The marker tells a row that was never written from one that holds an empty string.
        return VaultDao(*database).readSetting(key).value_or("<none>");
    }

    test::TempDir dir;
    std::shared_ptr<OstrelDatabase> database = OstrelDatabase::open(dir.path());
    std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(VaultDao(*database));
    std::shared_ptr<Completer<bool>> gate;
    std::shared_ptr<FakeBiometricKey> biometricKey = std::make_shared<FakeBiometricKey>();
    std::vector<std::string> deletedRows;
    int supersededCleared = 0;
};

TEST_F(SettingsTest, FirstWatcherSeesLoadingThenTheStoredSettings) {
    store->write(AppSettings{}.copyWith({.autoLock = AutoLockTimeout::never, .themeMode = "dark"}));
    gate = std::make_shared<Completer<bool>>();
    auto holder = makeHolder();
    int changes = 0;
    QObject::connect(holder.get(), &Settings::changed, [&] { ++changes; });

    EXPECT_TRUE(holder->state().isLoading());
    EXPECT_EQ(holder->valueOrDefaults().themeMode, "system");  // defaults meanwhile

    gate->complete(true);
    // No events are processed after the gate opens, so the load must resume and publish within
    // complete() itself.
    ASSERT_TRUE(holder->state().hasValue());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(holder->valueOrDefaults().themeMode, "dark");
    EXPECT_EQ(holder->valueOrDefaults().autoLock, AutoLockTimeout::never);
}

TEST_F(SettingsTest, AnEmptyTableGivesTheDefaults) {
    auto holder = loadedHolder();
    const AppSettings& s = holder->valueOrDefaults();
    EXPECT_TRUE(holder->state().hasValue());
    EXPECT_EQ(s.accentId, "ember");
    EXPECT_EQ(s.autoLock, AutoLockTimeout::fiveMinutes);
    EXPECT_FALSE(s.hasPin);
}

TEST_F(SettingsTest, TwoUpdatesStartedTogetherBothPersist) {
    // Both start while the first read is still running; neither may lose the other's change.
    gate = std::make_shared<Completer<bool>>();
    auto holder = makeHolder();
    // If each update built its value from the settings as they were when it was called, the last
    // write would undo the other two. Each has to start from the result of the one before.
    auto accent = holder->setAccent("sea");
    auto pin = holder->credentialAdded(crypto::MethodKind::pin);
    auto lockOnBackground = holder->setLockOnBackground(true);
    gate->complete(true);
    runTask(std::move(accent));
    runTask(std::move(pin));
    runTask(std::move(lockOnBackground));

    // Looks at the published value and the stored rows alike, as an update could be lost in either
    // place.
    for (const AppSettings& s : {holder->valueOrDefaults(), stored()}) {
        EXPECT_EQ(s.accentId, "sea");
        EXPECT_TRUE(s.hasPin);
        EXPECT_TRUE(s.lockOnBackground);
    }
}

TEST_F(SettingsTest, EveryChangeIsWrittenAndPublishedAsANewValue) {
    auto holder = loadedHolder();
    auto before = holder->state().value;
    // Adding a password does not touch hasPin, which makes this an update with no difference in
    // content.
    runTask(holder->credentialAdded(crypto::MethodKind::password));
    // Nothing differs, yet every row was written and a new value published.
    EXPECT_NE(holder->state().value, before);
    EXPECT_EQ(row("unlock.has_pin"), "false");
    EXPECT_EQ(row("ui.background_photo"), "");

    runTask(holder->setBackground("photo", "theme_bg_1.img"));
    // Without a photo argument the earlier photo is kept. Changing to "mesh" below clears it, even
    // though that call passes a photo name.
    runTask(holder->setBackground("photo"));
    EXPECT_EQ(holder->valueOrDefaults().backgroundPhoto, "theme_bg_1.img");
    runTask(holder->setBackground("mesh", "theme_bg_2.img"));
    EXPECT_EQ(holder->valueOrDefaults().background, "mesh");
    EXPECT_EQ(holder->valueOrDefaults().backgroundPhoto, std::nullopt);
    EXPECT_EQ(stored().backgroundPhoto, std::nullopt);
}

TEST_F(SettingsTest, RecordColorRecent) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string value;
        std::vector<std::string> after;
    };
    // The list holds at most five values, newest first and without repeats. Adding "f" to a, b, c,
    // d, e pushes out "e", while using "c" again in a, b, c, d only moves it and drops nothing.
    const std::vector<Case> cases{
        {"first value", {}, "#112233", {"#112233"}},
        {"new value goes first", {"sea", "#112233"}, "moss", {"moss", "sea", "#112233"}},
        {"third moves to the front", {"a", "b", "c", "d"}, "c", {"c", "a", "b", "d"}},
        {"sixth drops the oldest", {"a", "b", "c", "d", "e"}, "f", {"f", "a", "b", "c", "d"}},
        {"already first", {"a", "b"}, "a", {"a", "b"}},
        {"transparent is not recorded", {"a", "b"}, "transparent", {"a", "b"}},
        {"empty is not recorded", {"a"}, "", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorRecents recents{{"accent", c.before}, {"iconColor", {"x"}}};
        // Removes the slot altogether, so the first value is recorded into a missing entry rather
        // than an empty list.
        if (c.before.empty()) recents.erase("accent");
        store->write(AppSettings{}.copyWith({.colorRecents = recents}));
        auto holder = loadedHolder();
        runTask(holder->recordColorRecent("accent", c.value));
        for (const AppSettings& s : {holder->valueOrDefaults(), stored()}) {
            const std::vector<std::string> expected = c.after;
            EXPECT_EQ(s.colorRecents.count("accent") ? s.colorRecents.at("accent")
                                                     : std::vector<std::string>{},
                      expected);
            EXPECT_THAT(s.colorRecents.at("iconColor"), ElementsAre("x"));  // other slots untouched
        }
    }
}

TEST_F(SettingsTest, AFailingWriteKeepsTheOldValue) {
    auto holder = loadedHolder();
    runTask(holder->setAccent("sea"));
    auto published = holder->state().value;
    // The trigger refuses inserts of the accent row only. As each change writes every row, a theme
    // change would fail on it too, which is why the trigger is dropped before the next update.
    database->connection().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'ui.accent' "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    int changes = 0;
    QObject::connect(holder.get(), &Settings::changed, [&] { ++changes; });

    EXPECT_THROW(runTask(holder->setAccent("moss")), std::exception);
    EXPECT_EQ(changes, 0);
    // Comparing with the value saved before the failure shows that nothing new was published, not
    // even an equal copy.
    EXPECT_EQ(holder->state().value, published);
    EXPECT_EQ(holder->valueOrDefaults().accentId, "sea");
    EXPECT_EQ(stored().accentId, "sea");

    // The queue is not stuck behind the failure.
    database->connection().exec("DROP TRIGGER refuse");
    runTask(holder->setThemeMode("light"));
    EXPECT_EQ(stored().themeMode, "light");
    EXPECT_EQ(stored().accentId, "sea");
}

TEST_F(SettingsTest, AFailedFirstReadLeavesTheErrorAndTheDefaults) {
    // The database is closed before the holder is made, so its first read has nothing to read
    // from. An update afterwards must throw instead of saving over settings that were never
    // loaded.
    database->close();
    auto holder = makeHolder();
    EXPECT_TRUE(holder->state().hasError());
    EXPECT_EQ(holder->valueOrDefaults().accentId, "ember");
    EXPECT_THROW(runTask(holder->setAccent("sea")), std::exception);
}

TEST_F(SettingsTest, DisableBiometricAfterAuth) {
    struct Case {
        const char* name;
        bool enabled;
        bool releases;
        bool expected;
        int prompts;
    };
    const std::vector<Case> cases{
        {"biometrics off: no prompt", false, true, false, 0},
        {"prompt yields nothing", true, false, false, 1},
        {"released key turns it off", true, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case starts the prompt and forget counts at zero again.
        biometricKey = std::make_shared<FakeBiometricKey>();
        biometricKey->releases = c.releases;
        deletedRows.clear();
        store->write(AppSettings{}.copyWith({.biometricEnabled = c.enabled}));
        // Written after the settings and before the holder loads, so its first read finds the
        // credential id that must later be deleted.
        VaultDao(*database).writeSetting("unlock.biometric_credential_id", "bio-method");
        auto holder = loadedHolder();

        EXPECT_EQ(runTask(holder->disableBiometricAfterAuth()), c.expected);
        EXPECT_EQ(biometricKey->prompts, c.prompts);
        // Biometrics stay on only if they were on and the call did not succeed. A prompt that
        // yields nothing gives true && !false, so the setting is kept.
        EXPECT_EQ(stored().biometricEnabled, c.enabled && !c.expected);
        if (c.expected) {
            ASSERT_TRUE(biometricKey->released);
            EXPECT_EQ(biometricKey->forgets, 1);
            EXPECT_THAT(deletedRows, ElementsAre("bio-method"));
            EXPECT_EQ(stored().biometricCredentialId, std::nullopt);
        } else {
            EXPECT_EQ(biometricKey->forgets, 0);
            EXPECT_TRUE(deletedRows.empty());
        }
    }
}

TEST_F(SettingsTest, RetiredHolderWritesNothing) {
    auto holder = loadedHolder();
    holder->retire();
    EXPECT_THROW(runTask(holder->setAccent("sea")), Settings::Retired);
    // The missing row shows that neither the first load nor the refused update wrote anything.
    EXPECT_EQ(row("ui.accent"), "<none>");
}

}  // namespace ostrel::settings_test
