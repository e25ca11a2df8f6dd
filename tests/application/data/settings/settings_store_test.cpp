/*
 * Checks how preferences pass between the AppSettings value and the key/value settings table. The
 * tests plant raw rows through m_dao or plain SQL, read them with m_store and compare the value,
 * or write a value and compare the rows. Both helpers work on the same database, so a row planted
 * by one is seen by the other. The rest covers the value itself: copying with changes, unlock
 * flags, and the names and durations of the lock timeouts.
 */
#include "application/data/settings/settings_store.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Each test gets a new database in a temporary directory of its own, so no rows carry over between
// tests.
class SettingsStoreTest : public ::testing::Test {
protected:
    // Every settings row, in key order.
    Rows storedRows() {
        // Queries the table directly, so that these checks do not depend on the store's own
        // reading code. Sorting by key makes the result independent of the order of writing.
        SQLite::Statement query(m_db->connection(), "SELECT key, value FROM settings ORDER BY key");
        Rows rows;
        while (query.executeStep()) rows.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString());
        return rows;
    }

    // Members are destroyed in reverse order: the database closes before its directory goes away,
    // and the store and dao go before the database they use.
    test::TempDir m_dir;
    std::unique_ptr<OstrelDatabase> m_db = OstrelDatabase::open(m_dir.path());
    VaultDao m_dao{*m_db};
    SettingsStore m_store{VaultDao(*m_db)};
};

// Shared by the checks on a default value, an empty table and written defaults, so all three are
// held to one list.
void expectDefaults(const AppSettings& s) {
    EXPECT_FALSE(s.hasPin);
    EXPECT_FALSE(s.hasPattern);
    EXPECT_FALSE(s.biometricEnabled);
    EXPECT_EQ(s.biometricCredentialId, std::nullopt);
    EXPECT_EQ(s.autoLock, AutoLockTimeout::fiveMinutes);
    EXPECT_FALSE(s.lockOnBackground);
    EXPECT_TRUE(s.splashEnabled);
    EXPECT_TRUE(s.discoverable);
    EXPECT_FALSE(s.showProfileChips);
    EXPECT_FALSE(s.maskedByDefault);
    EXPECT_TRUE(s.hapticsEnabled);
    EXPECT_EQ(s.themeMode, "system");
    EXPECT_EQ(s.accentId, "ember");
    EXPECT_EQ(s.iconColorId, "");
    EXPECT_EQ(s.iconBackgroundId, "");
    EXPECT_EQ(s.appBackgroundId, "");
    EXPECT_THAT(s.colorRecents, IsEmpty());
    EXPECT_EQ(s.background, "mesh");
    EXPECT_EQ(s.backgroundPhoto, std::nullopt);
}

TEST_F(SettingsStoreTest, AnEmptyTableReadsAsTheDefaults) {
    // Checks the plain value first; if only the second call fails, the fault lies in reading and
    // not in the defaults.
    expectDefaults(AppSettings{});
    expectDefaults(m_store.read());
}

TEST_F(SettingsStoreTest, UnusableRowsFallBackToTheirDefaults) {
    struct Case {
        const char* key;
        const char* stored;
        std::function<void(const AppSettings&)> check;
    };
    // Flags are read only from the exact words "true" and "false"; "1" gives true for the splash
    // because that is its default. Timeout names are case-sensitive. An empty text falls back
    // where the default is not empty, but an unknown theme such as "sepia" is passed through, so
    // code that uses the theme must cope with unknown names.
    const Case cases[] = {
        {"unlock.has_pin", "TRUE", [](const AppSettings& s) { EXPECT_FALSE(s.hasPin); }},
        {"unlock.has_pin", "true", [](const AppSettings& s) { EXPECT_TRUE(s.hasPin); }},
        {"ui.splash_enabled", "1", [](const AppSettings& s) { EXPECT_TRUE(s.splashEnabled); }},
        {"ui.splash_enabled", "", [](const AppSettings& s) { EXPECT_TRUE(s.splashEnabled); }},
        {"ui.haptics", "false", [](const AppSettings& s) { EXPECT_FALSE(s.hapticsEnabled); }},
        {"lock.idle_timeout", "tenMinutes", [](const AppSettings& s) { EXPECT_EQ(s.autoLock, AutoLockTimeout::fiveMinutes); }},
        {"lock.idle_timeout", "Never", [](const AppSettings& s) { EXPECT_EQ(s.autoLock, AutoLockTimeout::fiveMinutes); }},
        {"lock.idle_timeout", "never", [](const AppSettings& s) { EXPECT_EQ(s.autoLock, AutoLockTimeout::never); }},
        {"ui.accent", "", [](const AppSettings& s) { EXPECT_EQ(s.accentId, "ember"); }},
        {"ui.theme_mode", "", [](const AppSettings& s) { EXPECT_EQ(s.themeMode, "system"); }},
        {"ui.theme_mode", "sepia", [](const AppSettings& s) { EXPECT_EQ(s.themeMode, "sepia"); }},
        {"ui.background", "", [](const AppSettings& s) { EXPECT_EQ(s.background, "mesh"); }},
        {"ui.icon_color", "", [](const AppSettings& s) { EXPECT_EQ(s.iconColorId, ""); }},
        {"unlock.biometric_credential_id", "", [](const AppSettings& s) { EXPECT_EQ(s.biometricCredentialId, std::nullopt); }},
        {"ui.background_photo", "theme_bg_17.img",
         [](const AppSettings& s) { EXPECT_EQ(s.backgroundPhoto, "theme_bg_17.img"); }},
        {"ui.color_recents", "[\"#ff0000\"]", [](const AppSettings& s) { EXPECT_THAT(s.colorRecents, IsEmpty()); }},
        {"ui.color_recents", "not json {", [](const AppSettings& s) { EXPECT_THAT(s.colorRecents, IsEmpty()); }},
        {"ui.color_recents", "{\"accent\": [\"#ff0000\", 3, 1.5, true], \"x\": \"#00ff00\"}",
         [](const AppSettings& s) {
             // The list under "accent" is kept with its number and boolean items turned into text,
             // while "x" is dropped because its value is not a list.
             EXPECT_THAT(s.colorRecents, ElementsAre(Pair("accent", ElementsAre("#ff0000", "3", "1.5", "true"))));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        // Empties the table so that each case is judged on its single row, even where a key
        // repeats.
        m_db->connection().exec("DELETE FROM settings");
        m_dao.writeSetting(c.key, c.stored);
        c.check(m_store.read());
    }
}

TEST_F(SettingsStoreTest, HostileRowsFallBackWithoutStoppingTheRead) {
    // A colour list nested 100,000 levels deep: refused before anything is written out again.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The usable iconColor list beside the deep one is lost as well: the row is accepted or
    // refused as a whole.
    m_dao.writeSetting("ui.color_recents", R"({"accent":[)" + deep + R"(],"iconColor":["#123456"]})");
    // Rows that hold bytes instead of text: unusable like any other bad row.
    m_db->connection().exec("INSERT INTO settings (key, value) VALUES ('ui.accent', X'736561')");
    // The X'...' literal stores a blob, which SQLite keeps as such in the column, so the reader
    // meets a value that is not text.
    m_db->connection().exec("INSERT INTO settings (key, value) VALUES ('unlock.has_pin', X'74727565')");
    // A good row among the bad ones shows that the read carries on and does not return defaults
    // for everything.
    m_dao.writeSetting("ui.theme_mode", "dark");

    const AppSettings read = m_store.read();
    EXPECT_THAT(read.colorRecents, IsEmpty());
    EXPECT_EQ(read.accentId, "ember");
    EXPECT_FALSE(read.hasPin);
    EXPECT_EQ(read.themeMode, "dark");

    // Only text marks the credentials as superseded; bytes there are as unusable as above.
    m_db->connection().exec("INSERT INTO settings (key, value) VALUES ('sync.credential_superseded', X'31')");
    // For this row the fallback is false, so stray bytes cannot mark the credentials as
    // superseded.
    EXPECT_FALSE(m_store.credentialSuperseded());
}

TEST_F(SettingsStoreTest, WriteStoresAll19RowsAndReadsThemBack) {
    // Each value differs from its default, so a field forgotten in either writing or reading shows
    // up as a mismatch.
    const AppSettings settings = AppSettings{.biometricCredentialId = "m-bio"}.copyWith({
        .hasPin = true,
        .hasPattern = true,
        .biometricEnabled = true,
        .autoLock = AutoLockTimeout::fifteenMinutes,
        .lockOnBackground = true,
        .splashEnabled = false,
        .discoverable = false,
        .showProfileChips = true,
        .maskedByDefault = true,
        .hapticsEnabled = false,
        .themeMode = "dark",
        .accentId = "sea",
        .iconColorId = "#ff112233",
        .iconBackgroundId = "transparent",
        .appBackgroundId = "#102030",
        .colorRecents = ColorRecents{{"accent", {"sea", "#ff0000"}}, {"iconColor", {}}},
        .background = "photo",
        .backgroundPhoto = "theme_bg_1700.img",
    });
    m_store.write(settings);
    // Listed in key order to match storedRows(). An empty colour list is kept as [] under its name
    // instead of being left out.
    const Rows expected = {
        {"lock.idle_timeout", "fifteenMinutes"},
        {"lock.on_background", "true"},
        {"sync.discoverable", "false"},
        {"ui.accent", "sea"},
        {"ui.app_background", "#102030"},
        {"ui.background", "photo"},
        {"ui.background_photo", "theme_bg_1700.img"},
        {"ui.color_recents", "{\"accent\":[\"sea\",\"#ff0000\"],\"iconColor\":[]}"},
        {"ui.haptics", "false"},
        {"ui.icon_background", "transparent"},
        {"ui.icon_color", "#ff112233"},
        {"ui.masked_by_default", "true"},
        {"ui.profile_chips", "true"},
        {"ui.splash_enabled", "false"},
        {"ui.theme_mode", "dark"},
        {"unlock.biometric_credential_id", "m-bio"},
        {"unlock.biometric_enabled", "true"},
        {"unlock.has_pattern", "true"},
        {"unlock.has_pin", "true"},
    };
    EXPECT_EQ(storedRows(), expected);

    // Reading gives back the same value: writing it again changes no row.
    m_store.write(m_store.read());
    EXPECT_EQ(storedRows(), expected);

    // The defaults write none as the empty text and read back as the defaults.
    m_store.write(AppSettings{});
    // The optional photo has no null form in the table: it is written as empty text, and empty
    // text reads back as no value.
    EXPECT_EQ(m_dao.readSetting("ui.background_photo"), "");
    EXPECT_EQ(m_dao.readSetting("ui.color_recents"), "{}");
    // Defaults are written out as rows too, so the count stays at 19 and no old value can linger.
    EXPECT_EQ(storedRows().size(), 19u);
    expectDefaults(m_store.read());
}

TEST_F(SettingsStoreTest, AFailedWriteLeavesThePreviousPreferencesWhole) {
    m_store.write(AppSettings{});
    // A row the store does not write as a preference; it has to survive the failed write as well.
    m_dao.writeSetting("sync.hlc", "12345");
    const Rows before = storedRows();
    // A row in the middle of the write fails, as a full disk would.
    m_db->connection().exec(
        "CREATE TRIGGER refuse_accent BEFORE INSERT ON settings WHEN NEW.key = 'ui.accent'"
        " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");

    // The accent row exists already, so the trigger also shows that saving goes through an insert.
    // Rows written before the accent must be rolled back, which needs the whole write to be one
    // transaction.
    EXPECT_THROW(m_store.write(AppSettings{}.copyWith({.hasPin = true, .accentId = "sea"})), SQLite::Exception);
    // Compares the full table, so a single preference left half-saved, such as the PIN flag, would
    // be noticed.
    EXPECT_EQ(storedRows(), before);
    EXPECT_FALSE(m_store.read().hasPin);
}

TEST_F(SettingsStoreTest, CopyWithKeepsAbsentFieldsAndHonoursTheClearFlags) {
    // Sets both optional fields, so that clearing them can be told from never having had them.
    const AppSettings base{.biometricCredentialId = "m1", .accentId = "sea", .backgroundPhoto = "old.img"};

    const AppSettings kept = base.copyWith({.hasPin = true});
    EXPECT_TRUE(kept.hasPin);
    EXPECT_EQ(kept.accentId, "sea");
    EXPECT_EQ(kept.biometricCredentialId, "m1");
    EXPECT_EQ(kept.backgroundPhoto, "old.img");

    // An absent value means "keep", so it cannot also mean "remove"; that is why the optional
    // fields have a separate clear flag.
    struct Case {
        std::optional<std::string> photo;
        bool clear;
        std::optional<std::string> expected;
    };
    // Without the flag, no photo keeps old.img and new.img replaces it. With the flag the result
    // is empty even when new.img is given, so clearing wins.
    const Case cases[] = {
        {std::nullopt, false, "old.img"},
        {"new.img", false, "new.img"},
        {std::nullopt, true, std::nullopt},
        {"new.img", true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base.copyWith({.backgroundPhoto = c.photo, .clearBackgroundPhoto = c.clear}).backgroundPhoto,
                  c.expected)
            << c.photo.value_or("(none)") << " clear=" << c.clear;

    EXPECT_EQ(base.copyWith({.clearBiometricCredentialId = true}).biometricCredentialId, std::nullopt);
    // The source value is never changed.
    EXPECT_EQ(base.biometricCredentialId, "m1");
    EXPECT_FALSE(base.hasPin);
}

TEST(AppSettingsTest, WithCredentialTurnsOnTheMatchingUnlockFlag) {
    const AppSettings base{.accentId = "sea"};
    // Puts the three flags and the accent into one text, so each check also shows that the other
    // flags stay off and the accent is kept.
    const auto flags = [](const AppSettings& s) {
        return std::string(s.hasPin ? "pin " : "") + (s.hasPattern ? "pattern " : "") +
               (s.biometricEnabled ? "biometric " : "") + s.accentId;
    };
    EXPECT_EQ(flags(base.withCredential(crypto::MethodKind::pin)), "pin sea");
    EXPECT_EQ(flags(base.withCredential(crypto::MethodKind::pattern)), "pattern sea");
    EXPECT_EQ(flags(base.withCredential(crypto::MethodKind::biometric)), "biometric sea");
    // A password has no flag of its own, so the settings come back without any flag turned on.
    EXPECT_EQ(flags(base.withCredential(crypto::MethodKind::password)), "sea");
}

TEST_F(SettingsStoreTest, CredentialSupersededIsAnyNonEmptyRow) {
    EXPECT_FALSE(m_store.credentialSuperseded());
    // The content of the row does not matter, only that it is not empty.
    m_dao.writeSetting("sync.credential_superseded", "1700000000000");
    EXPECT_TRUE(m_store.credentialSuperseded());
    m_store.clearCredentialSuperseded();
    // After clearing, the setting reads as empty text, which counts as not superseded just like a
    // row that was never written.
    EXPECT_EQ(m_dao.readSetting("sync.credential_superseded"), "");
    EXPECT_FALSE(m_store.credentialSuperseded());
}

TEST(AutoLockTimeoutTest, NamesLabelsAndDurations) {
    std::vector<std::string> described;
    for (AutoLockTimeout t : kAutoLockTimeouts) {
        // Joins name, label and duration, so a mistake in any of them shows in one comparison.
        // Durations count milliseconds: 30 seconds is 30000.
        described.push_back(std::string(autoLockName(t)) + "|" + std::string(autoLockLabel(t)) + "|" +
                            std::to_string(autoLockDuration(t).count()));
        // The names are what the settings table stores, so each must lead back to the same
        // timeout.
        EXPECT_EQ(autoLockFromName(autoLockName(t)), t);
    }
    // "never" has a duration of 0, so callers need to check for it and not take the number as an
    // immediate lock.
    EXPECT_THAT(described, ElementsAre("thirtySeconds|30 seconds|30000", "oneMinute|1 minute|60000",
                                       "fiveMinutes|5 minutes|300000", "fifteenMinutes|15 minutes|900000",
                                       "never|Never|0"));
    // Names match by exact case, and an unknown one gives no value, which leaves the choice of a
    // default to the caller.
    EXPECT_EQ(autoLockFromName("FiveMinutes"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
