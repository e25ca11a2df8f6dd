/*
 * Tests the look of profiles and the sheets that create and edit them. The first tests check plain
 * functions: the icon catalogue, the icon colour on a fill, and the order of the input checks. The
 * others fill in a real sheet, click its action button and wait until it is answered or shows an
 * error. What the sheet sent is read from the fake repository, where creating a profile takes a
 * password check followed by the creation itself.
 */
#include "application/features/profiles/view/profile_sheets.h"

#include "application/features/appearance/view/color_field.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/shared/obscured_field.h"
#include "application/shared/profile_icons.h"
#include "application/shared/profile_widgets.h"
#include "application/theme/material_icons.h"
#include "tests/application/features/profiles/fake_profiles.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <set>

namespace ostrel {
namespace {

using test::WidgetDriver;

// Stored profiles name these ids, so their order and glyphs never change; every glyph
// is in the bundled font.
TEST(ProfileIcons, FixedCatalogue) {
    test::qtApp();
    const std::vector<std::string> ids = {"person", "shield", "work",  "home",   "family", "favorite",
                                          "star",   "bolt",   "rocket", "diamond", "key",   "bank",
                                          "card",   "cloud",  "code",  "game",   "music",  "camera",
                                          "pet",    "plant",  "coffee", "moon",  "globe",  "flame"};
    EXPECT_EQ(ProfileIcons::ids(), ids);
    const QFontMetrics metrics(MaterialIcons::font(24));
    std::set<char32_t> glyphs;
    for (const std::string& id : ids) {
        const char32_t glyph = ProfileIcons::byId(id);
        EXPECT_TRUE(metrics.inFontUcs4(glyph)) << id;
        glyphs.insert(glyph);
    }
    // A set drops duplicates, so equal sizes prove that no two ids share a glyph.
    EXPECT_EQ(glyphs.size(), ids.size());
    // An empty or unknown id falls back to the person glyph, so a profile with such an icon can
    // still be drawn.
    EXPECT_EQ(ProfileIcons::byId(""), ProfileIcons::byId("person"));
    EXPECT_EQ(ProfileIcons::byId("unicorn"), ProfileIcons::byId("person"));
    std::set<std::string> drawn;
    for (int i = 0; i < 200; ++i) drawn.insert(ProfileIcons::random());
    // The catalogue has 24 ids, and 200 even draws would almost surely reach them all. Asking for
    // more than 12 catches a stuck or narrow choice without failing by chance.
    EXPECT_GT(drawn.size(), 12u);
    for (const std::string& id : drawn) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
}

// Without a fill there is no icon colour to choose and the result is empty. The choice flips at a
// luminance of one half, so the neighbouring greys 187 and 188 must get opposite colours.
TEST(ProfileAvatar, IconIsBlackOnLightFillsAndWhiteOnDarkOnes) {
    EXPECT_EQ(avatarIconColor(std::nullopt), std::nullopt);
    EXPECT_EQ(avatarIconColor(QColor(Qt::white)), QColor(Qt::black));
    EXPECT_EQ(avatarIconColor(QColor(Qt::black)), QColor(Qt::white));
    // Grey 187 lies just below half the luminance, 188 just above.
    ASSERT_LT(relativeLuminance(QColor(187, 187, 187)), 0.5);
    ASSERT_GT(relativeLuminance(QColor(188, 188, 188)), 0.5);
    EXPECT_EQ(avatarIconColor(QColor(187, 187, 187)), QColor(Qt::white));
    EXPECT_EQ(avatarIconColor(QColor(188, 188, 188)), QColor(Qt::black));
    EXPECT_EQ(avatarIconColor(QColor("#FFEB3B")), QColor(Qt::black));  // a light yellow
    EXPECT_EQ(avatarIconColor(QColor("#1A237E")), QColor(Qt::white));  // a deep blue
}

TEST(CreateProfileSheet, ChecksNameThenPasswordThenConfirmation) {
    struct Case {
        QString name, password, confirmation;
        std::optional<QString> error;
    };
    // The first case breaks all three rules and must report the name, which fixes the order of the
    // checks. In the second, password and confirmation match but are empty, so emptiness is
    // reported before any comparison. Case and trailing spaces count in a password: "secret"
    // matches neither "Secret" nor "secret ".
    const std::vector<Case> cases = {
        {"   ", "", "x", QString("Give the profile a name")},
        {"Kid", "", "", QString("Set a password for this profile")},
        {"Kid", "secret", "Secret", QString("The passwords do not match")},
        {"Kid", "secret", "secret ", QString("The passwords do not match")},
        {" Kid ", "   ", "   ", std::nullopt},  // a password is taken as typed
        {"Kid", "secret", "secret", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(newProfileError(c.name, c.password, c.confirmation), c.error) << c.name.toStdString();
    }
}

class ProfileSheetTest : public ::testing::Test {
protected:
    ProfileSheetTest() {
        test::qtApp();
        manager = std::make_shared<ProfilesManager>(services);
    }

    // Writes to the fields directly and replaces what they held. Nothing is submitted until the
    // test clicks the action button.
    void fill(CreateProfileSheet& sheet, const QString& name, const QString& password, const QString& confirmation) {
        sheet.nameField()->setText(name);
        sheet.passwordField()->lineEdit()->setText(password);
        sheet.confirmationField()->lineEdit()->setText(confirmation);
    }

    std::shared_ptr<test::FakeProfilesServices> services = std::make_shared<test::FakeProfilesServices>();
    std::shared_ptr<ProfilesManager> manager;
};

TEST_F(ProfileSheetTest, CreatesWithTheTrimmedNameAndChosenLook) {
    CreateProfileSheet sheet(manager);
    WidgetDriver::show(sheet, QSize(420, 760));
    // The colour starts as an empty string, and this test never picks one.
    EXPECT_EQ(sheet.colorValue(), "");
    fill(sheet, "  Kid ", "pw", "pw");
    sheet.iconPicker()->choose("moon");
    WidgetDriver::click(sheet.actionButton());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return sheet.isAnswered(); }));
    // The conflict check has to come before the creation. The name arrives without its outer
    // spaces, and the double space before "pw" is the empty colour.
    EXPECT_EQ(services->fake->calls,
              (std::vector<std::string>{"passwordConflict pw", "createProfile Kid moon  pw"}));
}

TEST_F(ProfileSheetTest, ShowsTheConflictAndCreatesNothing) {
    // A conflict may or may not name the owner of the password, and the message without an owner
    // must not suggest one.
    const std::vector<std::pair<std::optional<std::string>, QString>> cases = {
        {"Gran", "This password is used by Gran. Please chose another password"},
        {std::nullopt, "This password can not be set. Please chose another password"},
    };
    for (const auto& [owner, message] : cases) {
        // The services are shared by both turns of the loop, so the first turn's line has to go
        // before the second is compared.
        services->fake->calls.clear();
        services->fake->conflict = CredentialConflict{owner};
        CreateProfileSheet sheet(manager);
        WidgetDriver::show(sheet, QSize(420, 760));
        fill(sheet, "Kid", "taken", "taken");
        WidgetDriver::click(sheet.actionButton());
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !sheet.error().isEmpty(); }));
        EXPECT_EQ(sheet.error(), message);
        EXPECT_FALSE(sheet.isBusy());
        EXPECT_FALSE(sheet.isAnswered());
        // The check is the sole call, so no profile was created once a conflict came back.
        EXPECT_EQ(services->fake->calls, std::vector<std::string>{"passwordConflict taken"});
    }
}

TEST_F(ProfileSheetTest, AFailureLeavesTheSheetOpenToTryAgain) {
    // The password check still succeeds and the creation after it throws, so the failure arrives
    // in the middle of the work.
    services->fake->failing = "createProfile";
    CreateProfileSheet sheet(manager);
    WidgetDriver::show(sheet, QSize(420, 760));
    fill(sheet, "Kid", "pw", "pw");
    WidgetDriver::click(sheet.actionButton());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !sheet.error().isEmpty(); }));
    // The sheet shows its own fixed text here and not the exception's "the disk is full". The
    // button is enabled and the name is kept, so the person can simply press again.
    EXPECT_EQ(sheet.error(), CreateProfileSheet::kCouldNotCreate);
    EXPECT_FALSE(sheet.isBusy());
    EXPECT_TRUE(sheet.actionButton()->isEnabled());
    EXPECT_EQ(sheet.nameField()->text(), "Kid");
}

TEST_F(ProfileSheetTest, EditKeepsAnUnknownIconUnlessAnotherIsPicked) {
    // The icon id "unicorn" is not in the catalogue. It is drawn as a person, but saving must not
    // replace it with that.
    const Profile kid{.id = "p1", .name = "Kid", .iconId = "unicorn", .isMaster = false, .colorId = "#FF112233"};
    {
        // Only the name changes, so the icon and colour must be sent back exactly as they were
        // stored.
        EditProfileSheet sheet(manager, kid);
        WidgetDriver::show(sheet, QSize(420, 640));
        EXPECT_EQ(sheet.nameField()->text(), "Kid");
        sheet.nameField()->setText("Kiddo");
        WidgetDriver::click(sheet.actionButton());
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return sheet.isAnswered(); }));
    }
    {
        EditProfileSheet sheet(manager, kid);
        WidgetDriver::show(sheet, QSize(420, 640));
        sheet.iconPicker()->choose("star");
        // "None" clears the stored colour, which is why the second expected line ends with a space
        // after "star".
        WidgetDriver::click(WidgetDriver::button(sheet.colorField(), "None"));
        WidgetDriver::click(sheet.actionButton());
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return sheet.isAnswered(); }));
    }
    {
        EditProfileSheet sheet(manager, kid);
        WidgetDriver::show(sheet, QSize(420, 640));
        sheet.nameField()->setText("  ");
        WidgetDriver::click(sheet.actionButton());
        // Checked right after the click without waiting, so a blank name has to be refused before
        // any asynchronous work starts. The two lines expected below confirm that this third sheet
        // saved nothing.
        EXPECT_EQ(sheet.error(), ProfileSheetBase::kNameMissing);
    }
    EXPECT_EQ(services->fake->calls, (std::vector<std::string>{"editProfile p1 Kiddo unicorn #FF112233",
                                                               "editProfile p1 Kid star "}));
}

}  // namespace
}  // namespace ostrel
