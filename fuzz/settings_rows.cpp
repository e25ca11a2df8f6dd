// The settings rows of the vault database: whatever the rows hold (any text, any JSON
// nesting in "ui.color_recents", bytes instead of text), reading the preferences never
// fails and never crashes, and what it reads writes back and reads the same.
// The input is split at newlines into the values of the rows, in the order below; a value
// starting with byte 0x01 is stored as a BLOB.
// fuzz-sources: application/data/settings/settings_store.cpp application/data/settings/app_settings.cpp
// fuzz-sources: application/data/settings/auto_lock_timeout.cpp application/data/database/vault_dao.cpp
// fuzz-sources: application/data/database/ostrel_database.cpp application/data/database/wal_checkpointer.cpp
// fuzz-sources: application/data/database/read_connection.cpp application/data/files/private_files.cpp
// fuzz-sources: application/core/log_categories.cpp
// fuzz-links: SQLiteCpp Qt6::Core
#include <string>

#include <SQLiteCpp/Statement.h>

#include "application/data/settings/settings_store.h"
#include "fuzz/fuzz_database.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

namespace {

constexpr const char* kKeys[] = {
    "ui.color_recents", "ui.accent", "unlock.has_pin", "lock.idle_timeout", "ui.theme_mode",
    "unlock.biometric_credential_id", "ui.background", "ui.background_photo", "sync.discoverable",
    "ui.icon_color", "sync.credential_superseded",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OstrelDatabase& db = fuzz::database("settings");
    db.connection().exec("DELETE FROM settings");
    std::string_view rest = fuzz::textOf(data, size);
    for (const char* key : kKeys) {
        const std::size_t end = rest.find('\n');
        const std::string_view value = rest.substr(0, end);
        SQLite::Statement insert(db.connection(), "INSERT INTO settings (key, value) VALUES (?, ?)");
        insert.bind(1, key);
        if (!value.empty() && value.front() == '\x01') {
            insert.bind(2, value.data() + 1, static_cast<int>(value.size() - 1));
        } else {
            insert.bind(2, std::string(value));
        }
        insert.exec();
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    SettingsStore store{VaultDao(db)};
    const AppSettings read = store.read();
    store.write(read);
    const AppSettings again = store.read();
    fuzz::require(again.colorRecents == read.colorRecents && again.accentId == read.accentId &&
                  again.autoLock == read.autoLock && again.themeMode == read.themeMode);
    (void)store.credentialSuperseded();
    return 0;
}
