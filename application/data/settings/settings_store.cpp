#include "application/data/settings/settings_store.h"

#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/common/json_reader.h"

namespace ostrel {

namespace {

constexpr const char* kCredentialSuperseded = "sync.credential_superseded";

std::string encode(bool value) {
    return value ? "true" : "false";
}
std::string encode(const std::string& value) {
    return value;
}
std::string encode(const std::optional<std::string>& value) {
    return value.value_or("");
}
std::string encode(AutoLockTimeout value) {
    return std::string(autoLockName(value));
}
std::string encode(const ColorRecents& value) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [slot, colors] : value) object[slot] = colors;
    return object.dump();
}

// Each decoder gets a stored row and leaves the field (already at its default)
// alone when the row is unusable.
void decode(const std::string& raw, bool& field) {
    if (raw == "true") field = true;
    else if (raw == "false") field = false;
}
void decode(const std::string& raw, std::string& field) {
    if (!raw.empty()) field = raw;
}
void decode(const std::string& raw, std::optional<std::string>& field) {
    if (!raw.empty()) field = raw;
}
void decode(const std::string& raw, AutoLockTimeout& field) {
    if (auto timeout = autoLockFromName(raw)) field = *timeout;
}
void decode(const std::string& raw, ColorRecents& field) {
    if (raw.empty()) return;
    nlohmann::json json;
    try {
        // Capped nesting: a non-text element is written back out as JSON text below, and
        // writing out recurses once per level.
        json = crypto::parseJson<nlohmann::json>(std::string_view(raw));
    } catch (const std::exception&) {
        return;
    }
    if (!json.is_object()) return;
    for (const auto& [slot, colors] : json.items()) {
        if (!colors.is_array()) continue;
        std::vector<std::string>& list = field[slot];
        for (const auto& color : colors) list.push_back(color.is_string() ? color.get<std::string>() : color.dump());
    }
}

struct Row {
    const char* key;
    std::string (*encode)(const AppSettings&);
    void (*decode)(const std::string&, AppSettings&);
};

template <auto Member>
Row row(const char* key) {
    return {key, [](const AppSettings& s) { return encode(s.*Member); },
            [](const std::string& raw, AppSettings& s) { decode(raw, s.*Member); }};
}

// One row per field, in the order they are written.
const Row kRows[] = {
    row<&AppSettings::hasPin>("unlock.has_pin"),
    row<&AppSettings::hasPattern>("unlock.has_pattern"),
    row<&AppSettings::biometricEnabled>("unlock.biometric_enabled"),
    row<&AppSettings::biometricCredentialId>("unlock.biometric_credential_id"),
    row<&AppSettings::autoLock>("lock.idle_timeout"),
    row<&AppSettings::lockOnBackground>("lock.on_background"),
    row<&AppSettings::splashEnabled>("ui.splash_enabled"),
    row<&AppSettings::discoverable>("sync.discoverable"),
    row<&AppSettings::showProfileChips>("ui.profile_chips"),
    row<&AppSettings::maskedByDefault>("ui.masked_by_default"),
    row<&AppSettings::hapticsEnabled>("ui.haptics"),
    row<&AppSettings::themeMode>("ui.theme_mode"),
    row<&AppSettings::accentId>("ui.accent"),
    row<&AppSettings::iconColorId>("ui.icon_color"),
    row<&AppSettings::iconBackgroundId>("ui.icon_background"),
    row<&AppSettings::appBackgroundId>("ui.app_background"),
    row<&AppSettings::colorRecents>("ui.color_recents"),
    row<&AppSettings::background>("ui.background"),
    row<&AppSettings::backgroundPhoto>("ui.background_photo"),
};

}  // namespace

AppSettings SettingsStore::read() {
    AppSettings settings;
    for (const Row& r : kRows) {
        std::optional<std::string> raw;
        try {
            raw = m_dao.readSetting(r.key);
        } catch (const RowTypeError&) {
            // A row that holds no text (a BLOB, a number, NULL) is as unusable as bad text.
            continue;
        }
        if (raw) r.decode(*raw, settings);
    }
    return settings;
}

void SettingsStore::write(const AppSettings& settings) {
    m_dao.database().transaction([&] {
        for (const Row& r : kRows) m_dao.writeSetting(r.key, r.encode(settings));
    });
}

bool SettingsStore::credentialSuperseded() {
    // The sync subsystem writes text here; a row holding anything else is unusable, like
    // such a row in read(), and reads as if it were absent.
    try {
        auto value = m_dao.readSetting(kCredentialSuperseded);
        return value && !value->empty();
    } catch (const RowTypeError&) {
        return false;
    }
}

void SettingsStore::clearCredentialSuperseded() {
    m_dao.writeSetting(kCredentialSuperseded, "");
}

}  // namespace ostrel
