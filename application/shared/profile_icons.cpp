#include "application/shared/profile_icons.h"

#include <sodium.h>

#include <array>
#include <utility>

namespace ostrel {

namespace {

// Append only: stored profiles name these ids.
constexpr std::array<std::pair<const char*, char32_t>, 24> kCatalogue{{
    {"person", 0xE7FD},   // person
    {"shield", 0xE9E0},   // shield
    {"work", 0xE8F9},     // work (a briefcase)
    {"home", 0xE88A},     // home
    {"family", 0xF1A2},   // family_restroom
    {"favorite", 0xE87D}, // favorite
    {"star", 0xE838},     // star
    {"bolt", 0xEA0B},     // bolt
    {"rocket", 0xEB9B},   // rocket_launch
    {"diamond", 0xEAD5},  // diamond
    {"key", 0xE0DA},      // vpn_key
    {"bank", 0xE84F},     // account_balance
    {"card", 0xE870},     // credit_card
    {"cloud", 0xE2BD},    // cloud
    {"code", 0xE86F},     // code
    {"game", 0xEA28},     // sports_esports
    {"music", 0xE405},    // music_note
    {"camera", 0xE412},   // photo_camera
    {"pet", 0xE91D},      // pets
    {"plant", 0xE545},    // local_florist
    {"coffee", 0xE541},   // local_cafe
    {"moon", 0xE51C},     // dark_mode
    {"globe", 0xE80B},    // public
    {"flame", 0xE80E},    // whatshot
}};

}  // namespace

const std::vector<std::string>& ProfileIcons::ids() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> ids;
        for (const auto& [id, glyph] : kCatalogue) ids.emplace_back(id);
        return ids;
    }();
    return all;
}

char32_t ProfileIcons::byId(const std::string& id) {
    for (const auto& [known, glyph] : kCatalogue) {
        if (id == known) return glyph;
    }
    return kCatalogue.front().second;
}

std::string ProfileIcons::random() {
    if (sodium_init() < 0) return kDefaultId;
    return kCatalogue[randombytes_uniform(static_cast<std::uint32_t>(kCatalogue.size()))].first;
}

}  // namespace ostrel
