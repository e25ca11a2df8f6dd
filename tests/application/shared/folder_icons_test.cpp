/*
 * Guards the list of folder icons, in which an id kept in stored data leads to a glyph of the icon
 * font. One test fixes the start of the list, one covers ids that are not in it, and one asks the
 * font itself whether it can draw each glyph.
 */
#include "application/shared/folder_icons.h"

#include <gtest/gtest.h>

#include <set>

#include "application/theme/material_icons.h"
#include "tests/support/qt/qt_app.h"

#include <QFontMetricsF>

namespace ostrel::folder_icons_test {

// Folders on every device store these ids: the first sixty, their order and their glyphs
// may never change.
TEST(FolderIcons, TheFirstSixtyIdsAndGlyphsStayAsStored) {
    // The left side is the stored id and the right side the glyph's name, and the two often
    // differ: "globe" is drawn with "public". Changing a row here would change what existing
    // folders show.
    const std::vector<std::pair<std::string, std::string>> fixed{
        {"folder", "folder"}, {"star", "star"}, {"favorite", "favorite"}, {"home", "home"},
        {"work", "work"}, {"business", "business_center"}, {"school", "school"},
        {"family", "family_restroom"}, {"person", "person"}, {"group", "groups"},
        {"bank", "account_balance"}, {"card", "credit_card"}, {"wallet", "account_balance_wallet"},
        {"savings", "savings"}, {"shopping", "shopping_cart"}, {"bag", "shopping_bag"},
        {"receipt", "receipt_long"}, {"gift", "card_giftcard"}, {"key", "vpn_key"}, {"lock", "lock"},
        {"shield", "shield"}, {"security", "security"}, {"fingerprint", "fingerprint"},
        {"password", "password"}, {"mail", "alternate_email"}, {"phone", "phone"},
        {"chat", "chat_bubble"}, {"cloud", "cloud"}, {"wifi", "wifi"}, {"globe", "public"},
        {"link", "link"}, {"code", "code"}, {"terminal", "terminal"}, {"bug", "bug_report"},
        {"server", "dns"}, {"database", "storage"}, {"devices", "devices"}, {"laptop", "laptop_mac"},
        {"phone_android", "phone_android"}, {"game", "sports_esports"}, {"music", "music_note"},
        {"movie", "movie"}, {"tv", "live_tv"}, {"camera", "photo_camera"}, {"photo", "photo_library"},
        {"book", "menu_book"}, {"note", "sticky_note_2"}, {"edit", "edit_note"},
        {"health", "favorite_border"}, {"medical", "medical_services"}, {"fitness", "fitness_center"},
        {"restaurant", "restaurant"}, {"coffee", "coffee"}, {"car", "directions_car"},
        {"flight", "flight"}, {"travel", "luggage"}, {"map", "map"}, {"place", "place"},
        {"pet", "pets"}, {"plant", "local_florist"},
    };
    const auto ids = FolderIcons::ids();
    // More ids may follow the fixed ones, so the list may be longer. A shorter list has to stop
    // the test here, before the loop reads past its end.
    ASSERT_GE(ids.size(), fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        EXPECT_EQ(ids[i], fixed[i].first) << i;
        EXPECT_STREQ(FolderIcons::byId(fixed[i].first).glyphName, fixed[i].second.c_str()) << fixed[i].first;
    }
    // A set drops duplicates, so equal sizes mean that no id occurs twice, including those after
    // the fixed part.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(FolderIcons, AnUnknownOrEmptyIdShowsTheFolderGlyph) {
    const FolderIcon folder = FolderIcons::byId("folder");
    EXPECT_EQ(folder.codepoint, 0xE2C7u);
    EXPECT_EQ(FolderIcons::byId(""), folder);
    EXPECT_EQ(FolderIcons::byId("no-such-icon"), folder);
    // byId() answers with the folder icon for an unknown id as well, so contains() is the way to
    // tell whether an id is really in the list.
    EXPECT_FALSE(FolderIcons::contains(""));
    // Without this, a lookup that returned the folder for everything would pass the checks above.
    EXPECT_NE(FolderIcons::byId("star"), folder);
}

// Every code point is a glyph the bundled font really has, not an empty box.
TEST(FolderIcons, EveryGlyphIsInTheBundledFont) {
    test::qtApp();
    const QFontMetricsF metrics(MaterialIcons::font(24));
    for (const std::string& id : FolderIcons::ids()) {
        const char32_t cp = FolderIcons::byId(id).codepoint;
        // The check takes a full 32-bit code point, so it also works for glyphs beyond the 16 bits
        // that a single QChar can hold.
        EXPECT_TRUE(metrics.inFontUcs4(cp)) << id;
    }
}

}  // namespace ostrel::folder_icons_test
