/*
 * Checks how colours and the background photo are chosen, stored and shown. The first tests call
 * plain functions: the list of swatches, the colour of the mark on them, and the shape a photo's
 * file name must have. The others share a fixture with real settings over a database in a
 * temporary folder, a scripted picture source and a counter for a clock, so that photo names are
 * known beforehand. They click in the real screen and then wait for the settings to change, since
 * a write finishes some time after the click that started it.
 */
#include "application/core/async/detach.h"
#include "application/core/holder_watch.h"
#include "application/core/provider_container.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/settings/settings_store.h"
#include "application/features/appearance/controller/appearance.h"
#include "application/features/appearance/controller/color_swatches.h"
#include "application/features/appearance/view/appearance_screen.h"
#include "application/features/appearance/view/color_field.h"
#include "application/features/appearance/view/color_picker_sheet.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/shared/segmented_choice.h"
#include "application/shared/sheet_host.h"
#include "application/shell/settings/settings.h"
#include "crypto/hardware/biometric_unlock_key.h"
#include "tests/application/features/media/scripted_media_source.h"
#include "tests/application/features/support/themes.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/screenshot.h"
#include "tests/support/qt/widget_driver.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>

// Not an anonymous namespace: coroutine frames may not hold types without linkage.
namespace ostrel::appearance_test {

using test::runTask;
using test::WidgetDriver;

// What the tests compare of a swatch. Its colour is left out and checked on its own, because it is
// empty where the palette decides or the value does not parse.
struct SwatchSeen {
    QString label;
    QString value;
    bool selected;
    bool operator==(const SwatchSeen&) const = default;
};

std::vector<SwatchSeen> seen(const std::vector<ColorSwatch>& swatches) {
    std::vector<SwatchSeen> out;
    for (const ColorSwatch& swatch : swatches) out.push_back({swatch.label, swatch.value, swatch.selected});
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SwatchSeen. A failed comparison then prints entries such as Recent=ember*, where the star means
// selected, and not raw bytes.
void PrintTo(const SwatchSeen& s, std::ostream* os) {
    *os << s.label.toStdString() << "=" << s.value.toStdString() << (s.selected ? "*" : "");
}

TEST(ColorSwatches, OptionsThenRecentsWithACustomValueFirstThenAdd) {
    // The accent "ember" with no recents: it shows as a selected recent swatch.
    EXPECT_EQ(seen(colorSwatches("ember", {}, {})),
              (std::vector<SwatchSeen>{{"Recent", "ember", true}, {"Pick a colour", "", false}}));

    // A half-transparent custom background not among five recents: "None", the custom
    // colour (selected), the first four recents, the add swatch.
    const std::vector<ColorOption> none{{QString(), "None", std::nullopt, false, std::nullopt}};
    // Five go in and four come out: the custom value takes the first of the recent places, and
    // #FF000005 falls off the end.
    const std::vector<QString> recents{"#FF000001", "#FF000002", "#FF000003", "#FF000004", "#FF000005"};
    const std::vector<ColorSwatch> swatches = colorSwatches("#80336699", none, recents);
    EXPECT_EQ(seen(swatches), (std::vector<SwatchSeen>{{"None", "", false},
                                                       {"Recent", "#80336699", true},
                                                       {"Recent", "#FF000001", false},
                                                       {"Recent", "#FF000002", false},
                                                       {"Recent", "#FF000003", false},
                                                       {"Recent", "#FF000004", false},
                                                       {"Pick a colour", "", false}}));
    ASSERT_TRUE(swatches[1].color.has_value());
    // The alpha of #80336699 is 0x80, less than the full 0xFF, so the checkerboard has to show
    // through.
    EXPECT_TRUE(swatchShowsCheckerboard(swatches[1], *swatches[1].color));
    EXPECT_FALSE(swatches[0].color.has_value());  // the palette's base colour, looked up when drawn

    // The empty value, "transparent" and an option's value are never added as recents;
    // a value that does not parse shows the base colour.
    const std::vector<ColorOption> icon{{QString(), "Default", std::nullopt, false, std::nullopt},
                                        {"transparent", "Transparent", std::nullopt, true, std::nullopt}};
    // Three are the two options and the add swatch. An extra "Recent" would make it four.
    EXPECT_EQ(colorSwatches("transparent", icon, {}).size(), 3u);
    EXPECT_EQ(colorSwatches("", icon, {}).size(), 3u);
    const std::vector<ColorSwatch> odd = colorSwatches("not-a-colour", {}, {});
    // The value is kept as it was stored, even though no colour can be made of it, so the current
    // setting still has a swatch.
    EXPECT_EQ(odd[0].value, "not-a-colour");
    EXPECT_FALSE(odd[0].color.has_value());
    // Index 1 is the "Transparent" option; the flag set to true in its row above comes out as
    // noColor.
    EXPECT_TRUE(colorSwatches("transparent", icon, {})[1].noColor);
}

TEST(ColorSwatches, MarkColourFollowsLuminance) {
    const QColor muted(Qt::gray);
    // With no colour to mark, the muted colour is used and the white passed in is ignored.
    EXPECT_EQ(swatchMarkColor(true, Qt::white, muted), muted);
    // The relative luminance of this amber is about 0.47 and that of the blue below about 0.24, so
    // the change from a near-black mark to a white one lies somewhere between the two.
    EXPECT_EQ(swatchMarkColor(false, QColor::fromRgba(0xFFF5A623), muted), QColor::fromRgba(0xFF140A02));
    EXPECT_EQ(swatchMarkColor(false, QColor::fromRgba(0xFF3B82F6), muted), QColor(Qt::white));
}

// The stored name is joined to a folder to read or delete a file, so it may hold nothing but the
// prefix, digits and the extension.
TEST(BackgroundPhotoName, OnlyABareNameOfTheExpectedShape) {
    for (const char* good : {"theme_bg_1.img", "theme_bg_1765756800000.img"}) EXPECT_TRUE(isBackgroundPhotoName(good)) << good;
    // Between them these lack the digits, have another extension, carry folder parts before or
    // after a good name, or put a sign or a space by the number. The twenty nines are more than a
    // 64-bit integer can hold.
    for (const char* bad : {"", "theme_bg_.img", "theme_bg_12.png", "../theme_bg_1.img", "theme_bg_1.img/../../x",
                            "/etc/passwd", "theme_bg_-1.img", "theme_bg_1 .img", "theme_bg_99999999999999999999.img",
                            "sub/theme_bg_1.img"}) {
        EXPECT_FALSE(isBackgroundPhotoName(bad)) << bad;
    }
}

// Builds the settings, the controller and, on request, the screen, all working on one temporary
// folder. The tests change things through the settings, the controller or the widgets, and look at
// the result in the settings' state, in the folder and on the screen.
class AppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        // The screen watches the settings through the container, so the container must hand out
        // the very object the tests change.
        container.overrideWith(settingsProvider, [this](ProviderRef&) { return settings; });
        // Finishes the first load before a test begins: the helpers below dereference the state's
        // value without checking it.
        runTask(settings->current());
        // The clock steps by one at each reading, so two photos never get the same name, and the
        // last callback counts how often a photo change is announced.
        appearance = std::make_shared<Appearance>(Appearance::Services{
            media, settings, dir.path(), [this] { return ++now; }, [this] { ++photoChanges; }});
    }

    void TearDown() override {
        // The window goes while the container, the settings and the controller still exist, and
        // the pump then handles the events left in the queue before the fixture's members are
        // destroyed.
        window.reset();
        WidgetDriver::pump();
    }

    // Settings over the real store, but with no biometric key and with credential callbacks that
    // do nothing, as these tests change only the look.
    std::shared_ptr<Settings> makeSettings() {
        Settings::Services services;
        services.store = [this]() -> QCoro::Task<std::shared_ptr<SettingsStore>> {
            std::shared_ptr<SettingsStore> copy = store;
            co_return copy;
        };
        services.biometricKey = [] { return std::shared_ptr<crypto::BiometricUnlockKey>(); };
        services.deleteCredentialRow = [](std::string) -> QCoro::Task<> { co_return; };
        services.credentialSupersededCleared = [] {};
        return std::make_shared<Settings>(std::move(services));
    }

    // The appearance screen in a window with a sheet layer.
    AppearanceScreen* openScreen() {
        auto* root = new QWidget;
        navigator = new PageNavigator(root);
        window = std::make_unique<SheetHost>(navigator);
        WidgetDriver::show(*window, QSize(520, 1100));
        // The last argument works out the photo's file from the settings at the moment it is
        // called, so the screen follows a later change of the name.
        auto* screen = new AppearanceScreen(
            {new HolderWatch<Settings>(container, settingsProvider), appearance,
             [this] { return backgroundPhotoFile(*settings->state().value, dir.path()); }});
        // The push is detached and not run to its end, so the test can go on while the page is
        // open. The wait that follows tells when the page is on top.
        detach(navigator, navigator->push<bool>(screen));
        WidgetDriver::waitUntil([&] { return navigator->top() == screen; });
        return screen;
    }

    // A click opens the sheet some time later, so this waits for it. The result is null if no
    // sheet came in time or if the one on top is of another type.
    ColorPickerSheet* picker() {
        WidgetDriver::waitUntil([&] { return qobject_cast<ColorPickerSheet*>(window->topSheet()) != nullptr; });
        return qobject_cast<ColorPickerSheet*>(window->topSheet());
    }

    std::vector<std::string> recents(const std::string& slot) {
        const ColorRecents& all = settings->state().value->colorRecents;
        // A slot that has had no colour recorded may have no entry at all, which counts as an
        // empty list here.
        auto found = all.find(slot);
        return found == all.end() ? std::vector<std::string>() : found->second;
    }

    // The folder also holds the database and other files, so only names with the photo prefix are
    // taken. They are sorted because a directory is listed in no fixed order.
    std::vector<std::string> photoFiles() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("theme_bg_")) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Finds a swatch by its label, counting from 0 among those with the same label. The countdown
    // runs only when the label matches: with nth 1 the first "Recent" lowers it to 0 and the
    // second is returned. Null if there are too few.
    static ColorSwatchButton* swatch(ColorField* field, const QString& label, int nth = 0) {
        for (ColorSwatchButton* button : field->swatchButtons())
            if (button->swatch().label == label && nth-- == 0) return button;
        return nullptr;
    }

    // The order of these members matters, since each initializer uses what stands above it: the
    // database opens in the folder, the store reads the database, and the settings ask for the
    // store. They are destroyed in the opposite order.
    test::TempDir dir;
    std::shared_ptr<OstrelDatabase> database = OstrelDatabase::open(dir.path() / "db");
    std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(VaultDao(*database));
    std::shared_ptr<Settings> settings = makeSettings();
    ProviderContainer container;
    // Gives no picture until a test sets its next one, which is how picking nothing is tried.
    std::shared_ptr<test::ScriptedSource> media = std::make_shared<test::ScriptedSource>();
    // Raised before it is read, so the first photo's name ends in 001.
    std::int64_t now = 1765756800000;
    int photoChanges = 0;
    std::shared_ptr<Appearance> appearance;
    PageNavigator* navigator = nullptr;
    // Declared last, so that it is destroyed before what its widgets use, even without the reset
    // in TearDown.
    std::unique_ptr<SheetHost> window;
};

// A screen reader names each group of swatches by the heading above it, never by the
// setting it is stored under.
TEST_F(AppearanceTest, ColourGroupsAreNamedByTheirHeadings) {
    AppearanceScreen* screen = openScreen();
    // The slot under which the colour is stored, and the heading the user reads above it.
    const std::pair<const char*, QString> groups[] = {{"accent", AppearanceScreen::kAccent},
                                                      {"iconColor", AppearanceScreen::kIconColour},
                                                      {"iconBackground", AppearanceScreen::kIconBackground},
                                                      {"appBackground", AppearanceScreen::kAppBackground}};
    for (const auto& [slot, heading] : groups) {
        ColorField* field = screen->field(slot);
        ASSERT_NE(field, nullptr) << slot;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), heading) << slot;
    }
}

TEST_F(AppearanceTest, PickerMovesAValueToTheFrontAndARecentSwatchLeavesTheOrder) {
    // The colour recorded last goes first, so the recents begin as #FF112233, #FF445566, with the
    // current value at the front.
    runTask(settings->setAppBackground("#FF112233"));
    runTask(settings->recordColorRecent("appBackground", "#FF445566"));
    runTask(settings->recordColorRecent("appBackground", "#FF112233"));
    AppearanceScreen* screen = openScreen();
    ColorField* field = screen->field("appBackground");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value(), "#FF112233");

    // A recent swatch changes the setting and not the order of the recents.
    WidgetDriver::click(swatch(field, "Recent", 1));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return settings->state().value->appBackgroundId == "#FF445566"; }));
    EXPECT_EQ(recents("appBackground"), (std::vector<std::string>{"#FF112233", "#FF445566"}));
    // Waited for apart from the setting, because the field is redrawn after the state has changed.
    // The swatch is still the second one, now selected.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return swatch(field, "Recent", 1)->swatch().selected; }));

    // The picker opens on the current value, and a custom colour comes back as 8 digits
    // and goes first among the recents.
    WidgetDriver::click(swatch(field, "Pick a colour"));
    ColorPickerSheet* sheet = picker();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->workingText(), "#FF445566");
    // Half of 255 is 127.5, which rounds to 128, or 80 in hexadecimal: the alpha expected at the
    // start of the text below.
    sheet->slider(ColorPickerSheet::kOpacity)->setValue(0.5);
    sheet->slider(ColorPickerSheet::kHue)->setValue(1000);  // clamped into its range
    EXPECT_EQ(sheet->slider(ColorPickerSheet::kHue)->value(), 360);
    // Taken from the sheet and not written out, so that the test does not depend on how hue,
    // saturation and brightness are rounded to a colour.
    const QString chosen = sheet->workingText();
    EXPECT_TRUE(chosen.startsWith("#80")) << chosen.toStdString();
    WidgetDriver::click(WidgetDriver::button(sheet, ColorPickerSheet::kUse));
    EXPECT_TRUE(WidgetDriver::waitUntil(
        [&] { return settings->state().value->appBackgroundId == chosen.toStdString(); }));
    // The new colour goes in front and the two older ones keep their order behind it.
    EXPECT_EQ(recents("appBackground"), (std::vector<std::string>{chosen.toStdString(), "#FF112233", "#FF445566"}));
    // Over a checkerboard, because it is translucent.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return swatch(field, "Recent")->swatch().selected; }));

    // A preset accent answers its id; cancelling changes nothing.
    WidgetDriver::click(swatch(screen->field("accent"), "Pick a colour"));
    WidgetDriver::click(WidgetDriver::button(picker(), "Violet"));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return settings->state().value->accentId == "violet"; }));
    // The preset is recorded by its id, not as digits, and only under its own slot: the background
    // colours used above do not appear here.
    EXPECT_EQ(recents("accent"), std::vector<std::string>{"violet"});
    WidgetDriver::click(swatch(screen->field("iconBackground"), "Pick a colour"));
    ColorPickerSheet* fresh = picker();
    EXPECT_EQ(fresh->working().rgba(), ColorPickerSheet::kFallback);  // "" does not parse
    WidgetDriver::click(WidgetDriver::button(fresh, ColorPickerSheet::kCancel));
    // Waits for the sheet to be gone before looking, so that a change made while it closes would
    // be seen.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return window->topSheet() == nullptr; }));
    EXPECT_EQ(settings->state().value->iconBackgroundId, "");
    EXPECT_TRUE(recents("iconBackground").empty());

    // Neither "" nor "transparent" is ever recorded.
    runTask(settings->recordColorRecent("iconBackground", ""));
    runTask(settings->recordColorRecent("iconBackground", "transparent"));
    EXPECT_TRUE(recents("iconBackground").empty());
}

TEST_F(AppearanceTest, PhotosLeaveOneFileAndACraftedNameIsNeitherReadNorDeleted) {
    // A file the stored name must never reach.
    const std::filesystem::path outside = dir.path() / "keep.txt";
    std::ofstream(outside) << "not a photo";
    // The path leads out of the folder and back in, to a file that does exist. An empty result
    // therefore comes from the name being refused, not from the file being missing.
    runTask(settings->setBackground("photo", "../" + dir.path().filename().string() + "/keep.txt"));
    EXPECT_FALSE(backgroundPhotoFile(*settings->state().value, dir.path()).has_value());

    AppearanceScreen* screen = openScreen();
    // The section shows because the background is set to "photo", even though there is no usable
    // file. For want of a photo the button reads as a first choice and not as a change.
    EXPECT_TRUE(screen->photoSection()->isVisibleTo(screen));
    EXPECT_FALSE(screen->shownPhoto().has_value());
    EXPECT_NE(WidgetDriver::button(screen->photoSection(), AppearanceScreen::kChoose), nullptr);

    // Nothing picked: a snack bar, and nothing changes.
    WidgetDriver::click(WidgetDriver::button(screen->photoSection(), AppearanceScreen::kChoose));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return snackText(screen) == AppearanceScreen::kNothingPicked; }));
    EXPECT_TRUE(photoFiles().empty());

    // A real picture, encoded as PNG in memory, so that the source hands over bytes which can be
    // decoded as an image.
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    image.save(&buffer, "PNG");
    media->next = CapturedMedia{Bytes(png.begin(), png.end()), "image/png", std::nullopt};
    EXPECT_TRUE(runTask(appearance->pickBackgroundPhoto()));
    // Storing a new photo removes the one named before. That name pointed at this file, so the
    // file survives only if the refused name is not followed when deleting either.
    EXPECT_TRUE(std::filesystem::exists(outside));
    // A name ending in 001 means the clock was read once so far, so the attempt with nothing
    // picked did not get as far as making a name.
    EXPECT_EQ(photoFiles(), std::vector<std::string>{"theme_bg_1765756800001.img"});
    // Readable by the owner alone.
    EXPECT_EQ(std::filesystem::status(dir.path() / "theme_bg_1765756800001.img").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->shownPhoto().has_value(); }));
    EXPECT_NE(WidgetDriver::button(screen->photoSection(), AppearanceScreen::kChange), nullptr);

    // "Flat" forgets the name; "Photo" then asks for a new photo, and the old file goes.
    WidgetDriver::click(screen->wallpaper()->segment("flat"));
    // The wait is on the setting and not on the button, since the segment's click only starts the
    // change.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return settings->state().value->background == "flat"; }));
    EXPECT_FALSE(settings->state().value->backgroundPhoto.has_value());
    EXPECT_FALSE(screen->photoSection()->isVisibleTo(screen));
    WidgetDriver::click(screen->wallpaper()->segment("photo"));
    // The source still gives the same picture, so it is the number 002 in the name that shows a
    // new pick took place.
    EXPECT_TRUE(WidgetDriver::waitUntil(
        [&] { return settings->state().value->backgroundPhoto == std::optional<std::string>("theme_bg_1765756800002.img"); }));
    EXPECT_EQ(photoFiles(), std::vector<std::string>{"theme_bg_1765756800002.img"});
    // One for each photo stored; neither the empty pick nor the switch to "flat" adds to it.
    EXPECT_EQ(photoChanges, 2);

    // "Photo" chosen again while a photo is named keeps that photo.
    WidgetDriver::click(screen->wallpaper()->segment("mesh"));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return settings->state().value->background == "mesh"; }));
    // Puts the name back straight through the settings, without a pick, so that a photo is already
    // named when the segment is clicked.
    runTask(settings->setBackground("photo", "theme_bg_1765756800002.img"));
    WidgetDriver::click(screen->wallpaper()->segment("photo"));
    // The right outcome is that nothing changes, so there is no condition to wait for. A fixed
    // pause gives an unwanted pick the time to show itself.
    WidgetDriver::pump(std::chrono::milliseconds(50));
    // A new pick would have left a file ending in 003 and raised the count to 3.
    EXPECT_EQ(photoFiles(), std::vector<std::string>{"theme_bg_1765756800002.img"});
    EXPECT_EQ(photoChanges, 2);
}

TEST_F(AppearanceTest, Screenshots) {
    runTask(settings->setAccent("teal"));
    // Translucent and not among the recents, so the pictures include a selected custom swatch with
    // its checkerboard, followed by the recorded colour.
    runTask(settings->setAppBackground("#80336699"));
    runTask(settings->recordColorRecent("appBackground", "#FF14B8A6"));
    AppearanceScreen* screen = openScreen();
    test::lookInBothThemes(*window, "appearance-screen", {.backdrop = false});
    WidgetDriver::click(swatch(screen->field("accent"), "Pick a colour"));
    ColorPickerSheet* sheet = picker();
    ASSERT_NE(sheet, nullptr);
    // Gives the sheet time to settle before its picture is taken.
    WidgetDriver::pump(std::chrono::milliseconds(300));
    // The screen lies under the sheet's scrim: what must read well is the sheet.
    test::saveScreenshot(*window, "appearance-picker-open");
    test::lookInBothThemes(*sheet, "appearance-picker", {.backdrop = false});
}

}  // namespace ostrel::appearance_test
