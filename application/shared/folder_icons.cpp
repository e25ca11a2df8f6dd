/*
 * Maps stored folder icon ids to glyphs through one constant table. byId and contains share the
 * linear search in find, while ids lists the table in order, which is also the order of the cells
 * in the folder sheet's grid. The first entry doubles as the fallback for an id that is not
 * listed, so the position of that entry matters as well as its content.
 */
#include "application/shared/folder_icons.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

// The id is the stored key and is independent of the font's name for the glyph: "bank" draws
// "account_balance". A glyph name therefore can't be used for a lookup.
struct Entry {
    const char* id;
    FolderIcon icon;
};

// Append only: stored folders name these ids.
constexpr std::array kCatalogue{
    Entry{"folder", {"folder", 0xE2C7}},
    Entry{"star", {"star", 0xE838}},
    Entry{"favorite", {"favorite", 0xE87D}},
    Entry{"home", {"home", 0xE88A}},
    Entry{"work", {"work", 0xE8F9}},
    Entry{"business", {"business_center", 0xEB3F}},
    Entry{"school", {"school", 0xE80C}},
    Entry{"family", {"family_restroom", 0xF1A2}},
    Entry{"person", {"person", 0xE7FD}},
    Entry{"group", {"groups", 0xF233}},
    Entry{"bank", {"account_balance", 0xE84F}},
    Entry{"card", {"credit_card", 0xE870}},
    Entry{"wallet", {"account_balance_wallet", 0xE850}},
    Entry{"savings", {"savings", 0xE2EB}},
    Entry{"shopping", {"shopping_cart", 0xE8CC}},
    Entry{"bag", {"shopping_bag", 0xF1CC}},
    Entry{"receipt", {"receipt_long", 0xEF6E}},
    Entry{"gift", {"card_giftcard", 0xE8F6}},
    Entry{"key", {"vpn_key", 0xE0DA}},
    Entry{"lock", {"lock", 0xE897}},
    Entry{"shield", {"shield", 0xE9E0}},
    Entry{"security", {"security", 0xE32A}},
    Entry{"fingerprint", {"fingerprint", 0xE90D}},
    Entry{"password", {"password", 0xF042}},
    Entry{"mail", {"alternate_email", 0xE0E6}},
    Entry{"phone", {"phone", 0xE0CD}},
    Entry{"chat", {"chat_bubble", 0xE0CA}},
    Entry{"cloud", {"cloud", 0xE2BD}},
    Entry{"wifi", {"wifi", 0xE63E}},
    Entry{"globe", {"public", 0xE80B}},
    Entry{"link", {"link", 0xE157}},
    Entry{"code", {"code", 0xE86F}},
    Entry{"terminal", {"terminal", 0xEB8E}},
    Entry{"bug", {"bug_report", 0xE868}},
    Entry{"server", {"dns", 0xE875}},
    Entry{"database", {"storage", 0xE1DB}},
    Entry{"devices", {"devices", 0xE1B1}},
    Entry{"laptop", {"laptop_mac", 0xE320}},
    Entry{"phone_android", {"phone_android", 0xE324}},
    Entry{"game", {"sports_esports", 0xEA28}},
    Entry{"music", {"music_note", 0xE405}},
    Entry{"movie", {"movie", 0xE02C}},
    Entry{"tv", {"live_tv", 0xE639}},
    Entry{"camera", {"photo_camera", 0xE412}},
    Entry{"photo", {"photo_library", 0xE413}},
    Entry{"book", {"menu_book", 0xEA19}},
    Entry{"note", {"sticky_note_2", 0xF1FC}},
    Entry{"edit", {"edit_note", 0xE745}},
    Entry{"health", {"favorite_border", 0xE87E}},
    Entry{"medical", {"medical_services", 0xF109}},
    Entry{"fitness", {"fitness_center", 0xEB43}},
    Entry{"restaurant", {"restaurant", 0xE56C}},
    Entry{"coffee", {"coffee", 0xEFEF}},
    Entry{"car", {"directions_car", 0xE531}},
    Entry{"flight", {"flight", 0xE539}},
    Entry{"travel", {"luggage", 0xF235}},
    Entry{"map", {"map", 0xE55B}},
    Entry{"place", {"place", 0xE55F}},
    Entry{"pet", {"pets", 0xE91D}},
    Entry{"plant", {"local_florist", 0xE545}},
    Entry{"idea", {"lightbulb", 0xE0F0}},
    Entry{"science", {"science", 0xEA4B}},
    Entry{"sports", {"sports_soccer", 0xEA2F}},
    Entry{"cake", {"cake", 0xE7E9}},
    Entry{"child", {"child_care", 0xEB41}},
    Entry{"archive", {"inventory_2", 0xE1A1}},
};

// Compares whole ids by content, case included, so "Star" doesn't find "star". The pointer leads
// into the constant table and stays valid for the whole run; null means the id is not listed.
const Entry* find(const std::string& id) {
    const auto it = std::find_if(kCatalogue.begin(), kCatalogue.end(), [&](const Entry& e) { return id == e.id; });
    return it == kCatalogue.end() ? nullptr : &*it;
}

}  // namespace

// Builds a new vector on each call, so callers may change or keep their copy without touching the
// table.
std::vector<std::string> FolderIcons::ids() {
    std::vector<std::string> out;
    out.reserve(kCatalogue.size());
    for (const Entry& e : kCatalogue) out.emplace_back(e.id);
    return out;
}

// The fallback is the first entry, the same "folder" that kDefaultId names. Putting another entry
// ahead of it would change the glyph of each unknown id.
FolderIcon FolderIcons::byId(const std::string& id) {
    const Entry* e = find(id);
    return e ? e->icon : kCatalogue.front().icon;
}

// Tells an unknown id from "folder" itself, which byId can't do because both give the same glyph.
bool FolderIcons::contains(const std::string& id) { return find(id) != nullptr; }

}  // namespace ostrel
