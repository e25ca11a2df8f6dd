/*
 * Checks the backdrop from its choice to its pixels. Plain functions first turn a BackdropSource
 * into a colour id and then a BackdropKind, and MeshBackground computes the drifting glows from a
 * time value alone, so both are tested without a window. The widget tests then show a real
 * OstrelBackdrop and follow its animation flag, mesh time and frame counter, or grab its picture
 * and compare colours. Theme and reduced motion are shared by the whole process, so the fixture
 * puts both back after each test.
 */
#include "application/shared/mesh_background.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/shared/ostrel_mark.h"
#include "application/theme/desktop_appearance.h"
#include "application/theme/ostrel_theme.h"

#include "tests/support/qt/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/widget_driver.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

using test::WidgetDriver;

// The session decides which colour id applies. With no session, or a master session without a tab,
// the app's own id is used; a master session on a tab takes that profile's colour; another session
// takes the colour of its own profile whatever the tab says.
TEST(BackdropSourceTest, ColourIdFollowsSessionTabAndPreference) {
    const QList<BackdropProfile> profiles{{"p1", "teal"}, {"p2", "#FF112233"}};
    struct Row {
        const char* name;
        BackdropSource source;
        QString expected;
    };
    // The app id is "rose" in every row and no profile uses it, so a result of "rose" can only
    // mean that the app's own colour was taken.
    auto source = [&](bool open, bool master, QString identity, std::optional<QString> tab) {
        BackdropSource s;
        s.appBackgroundId = QStringLiteral("rose");
        s.sessionOpen = open;
        s.sessionIsMaster = master;
        s.sessionIdentityId = identity;
        s.visibleProfiles = profiles;
        s.activeProfileTab = tab;
        return s;
    };
    // An id that matches no profile gives an empty string rather than falling back to the app's
    // colour: tab "gone" yields "", while tab "p2" yields "#FF112233".
    const std::vector<Row> table{
        {"locked", source(false, false, {}, std::nullopt), "rose"},
        {"master, no tab", source(true, true, "m", std::nullopt), "rose"},
        {"master on a profile tab", source(true, true, "m", QStringLiteral("p2")), "#FF112233"},
        {"master on an unknown tab", source(true, true, "m", QStringLiteral("gone")), ""},
        {"a profile's own session", source(true, false, "p1", std::nullopt), "teal"},
        {"a profile's session ignores the tab", source(true, false, "p1", QStringLiteral("p2")), "teal"},
        {"an unknown profile session", source(true, false, "px", std::nullopt), ""},
    };
    for (const Row& row : table) EXPECT_EQ(appBackgroundColorId(row.source), row.expected) << row.name;
}

// A usable colour id wins over the wallpaper style, even when a photo path is set. Without one the
// style decides, and the mesh is the fallback both for a photo style with no path and for an
// unknown style such as "aurora". An id that is no colour counts as none, so "not a colour" with
// "flat" gives Flat.
TEST(BackdropSourceTest, ChoosesColourThenWallpaperStyle) {
    auto with = [](QString background, QString style, std::optional<QString> photo) {
        BackdropSource s;
        s.appBackgroundId = background;
        s.wallpaper = style;
        s.photoPath = photo;
        return s;
    };
    struct Row {
        BackdropSource source;
        BackdropKind kind;
    };
    const std::vector<Row> table{
        {with("teal", "photo", QStringLiteral("/tmp/p.jpg")), BackdropKind::Color},
        {with("teal", "flat", std::nullopt), BackdropKind::Color},
        {with("", "flat", std::nullopt), BackdropKind::Flat},
        {with("", "photo", QStringLiteral("/tmp/p.jpg")), BackdropKind::Photo},
        {with("", "photo", std::nullopt), BackdropKind::Mesh},
        {with("", "mesh", std::nullopt), BackdropKind::Mesh},
        {with("", "aurora", std::nullopt), BackdropKind::Mesh},
        {with("not a colour", "flat", std::nullopt), BackdropKind::Flat},
    };
    for (const Row& row : table) EXPECT_EQ(chooseBackdrop(row.source).kind, row.kind) << row.source.wallpaper.toStdString();
    EXPECT_EQ(chooseBackdrop(with("teal", "mesh", std::nullopt)).color, QColor::fromRgba(0xFF14B8A6));
}

// Time runs in cycles of 1.0. The expected numbers fit a circular drift of 0.09: at time 0 the
// offset lies wholly in y (0.14 + 0.09), and a quarter cycle later wholly in x (0.16 + 0.09 =
// 0.25), where the radius has also grown from 0.92 to 1.04.
TEST(MeshBackgroundTest, GlowsDriftWithTime) {
    const OstrelColors c = OstrelColors::dark();
    const auto start = MeshBackground::glows(c, true, 0.0);
    EXPECT_DOUBLE_EQ(start[0].x, 0.16);
    EXPECT_DOUBLE_EQ(start[0].y, 0.14 + 0.09);
    EXPECT_DOUBLE_EQ(start[0].r, 0.92);
    // Alpha is an integer from 0 to 255, so the product is rounded: 255 * 0.16 * 0.65 = 26.52
    // becomes 27.
    EXPECT_EQ(start[0].color.alpha(), qRound(255 * 0.16 * 0.65));
    // Compared with a tolerance because a full turn in floating point need not land exactly on the
    // starting value.
    EXPECT_NEAR(MeshBackground::glows(c, true, 1.0)[0].x, start[0].x, 1e-12);  // one cycle
    const auto quarter = MeshBackground::glows(c, true, 0.25);
    EXPECT_NEAR(quarter[0].x, 0.16 + 0.09, 1e-9);
    EXPECT_NEAR(quarter[0].r, 0.92 + 0.12, 1e-9);
    EXPECT_LT(MeshBackground::glows(OstrelColors::light(), false, 0.25)[0].color.alpha(), quarter[0].color.alpha());
}

// Gives each widget test the light theme to start from, which the pixel checks rely on when they
// expect white under the tint or the scrim.
class BackdropWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
    }
    // Passing nullopt drops the override instead of forcing a value, so a test's choice of motion
    // does not carry over into the next one.
    void TearDown() override {
        DesktopAppearance::instance().overrideReducedMotion(std::nullopt);
        OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
    }
};

TEST_F(BackdropWidgetTest, AnimatesOnlyWhileShownAndActive) {
    // Forced off so that the setting of the desktop running the test cannot hold the animation
    // still.
    DesktopAppearance::instance().overrideReducedMotion(false);
    OstrelBackdrop backdrop;
    EXPECT_FALSE(backdrop.isAnimating());
    WidgetDriver::show(backdrop, QSize(320, 200));
    backdrop.activateWindow();
    // The window system grants activation some time after the request, so nothing that depends on
    // an active window can be checked before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop));
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return backdrop.isAnimating(); }));
    const double before = backdrop.meshTime();
    WidgetDriver::pump(std::chrono::milliseconds(150));
    EXPECT_GT(backdrop.meshTime(), before);

    backdrop.showMinimized();
    // Minimising is reported back through events and is therefore waited for, whereas hide()
    // further down is checked at once: the animation has to stop within that call.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !backdrop.isAnimating(); }));
    backdrop.showNormal();
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return backdrop.isAnimating(); }));
    backdrop.hide();
    EXPECT_FALSE(backdrop.isAnimating());
    const double stopped = backdrop.meshTime();
    WidgetDriver::pump(std::chrono::milliseconds(100));
    // Exact equality is intended: once hidden, the mesh time must not move at all, and 100 ms of
    // event handling would expose a timer still running.
    EXPECT_EQ(backdrop.meshTime(), stopped);

    // A flat wallpaper has nothing to move, so showing the backdrop again must not restart the
    // animation that the mesh had before.
    BackdropSource flat;
    flat.wallpaper = QStringLiteral("flat");
    backdrop.setSource(flat);
    backdrop.show();
    WidgetDriver::pump();
    EXPECT_FALSE(backdrop.isAnimating());
}

// Being animated and drawing frames are separate: with an opaque page on top isAnimating() still
// becomes true, but the frame counter must stand still because none of the mesh can be seen.
TEST_F(BackdropWidgetTest, RendersFramesOnlyWhileSomeOfItShows) {
    DesktopAppearance::instance().overrideReducedMotion(false);
    for (const bool opaquePage : {false, true}) {
        SCOPED_TRACE(opaquePage);
        auto* page = new QWidget;
        page->setAutoFillBackground(opaquePage);  // a page painting its own fill over all of it
        OstrelBackdrop backdrop(page);
        WidgetDriver::show(backdrop, QSize(320, 200));
        backdrop.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop));
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return backdrop.isAnimating(); }));
        const int before = backdrop.renderedFrames();
        if (opaquePage) {
            // About two frames' time.
            WidgetDriver::pump(std::chrono::milliseconds(2 * 1000 / OstrelBackdrop::kMeshFramesPerSecond + 100));
            // The wait above is two frame intervals plus 100 ms, long enough for a frame to be
            // counted if covered frames were still being drawn.
            EXPECT_EQ(backdrop.renderedFrames(), before);
        } else {
            // Two further frames are asked for, so a single late repaint from showing the window
            // cannot pass for a running animation.
            EXPECT_TRUE(WidgetDriver::waitUntil([&] { return backdrop.renderedFrames() >= before + 2; },
                                                  std::chrono::seconds(5)));
        }
        // Once the page lets it show again, it draws afresh.
        if (opaquePage) {
            // The backdrop gets no call of its own here; it has to notice by itself that the page
            // no longer covers it.
            page->setAutoFillBackground(false);
            EXPECT_TRUE(WidgetDriver::waitUntil([&] { return backdrop.renderedFrames() > before; },
                                                  std::chrono::seconds(5)));
        }
    }
}

// With reduced motion the mesh stays at time 0.0, so its picture is fully determined and can be
// compared pixel by pixel with one built by hand.
TEST_F(BackdropWidgetTest, ReducedMotionShowsTheStillPictureAtTimeZero) {
    DesktopAppearance::instance().overrideReducedMotion(true);
    OstrelBackdrop backdrop;
    WidgetDriver::show(backdrop, QSize(200, 120));
    backdrop.activateWindow();
    (void)QTest::qWaitForWindowActive(&backdrop);
    WidgetDriver::pump(std::chrono::milliseconds(100));
    EXPECT_FALSE(backdrop.isAnimating());
    EXPECT_EQ(backdrop.meshTime(), 0.0);
    const QImage still = backdrop.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected(still.size(), QImage::Format_RGB32);
    {
        // Repeats the drawing by hand: the mesh is rendered at a reduced scale and stretched
        // smoothly over the full size. Scale, hint and time must all match the widget's, since the
        // comparison allows no tolerance.
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(expected.rect()),
                          MeshBackground::render(QSize(200, 120), OstrelBackdrop::kMeshRenderScale, colors(), false, 0.0));
    }
    // Set only after painting. A ratio set earlier would scale the painter's coordinates, while
    // expected.rect() counts in pixels.
    expected.setDevicePixelRatio(still.devicePixelRatio());
    EXPECT_EQ(still, expected);

    // Allowing motion again must start the animation of a backdrop already on screen, without
    // showing it anew.
    DesktopAppearance::instance().overrideReducedMotion(false);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return backdrop.isAnimating(); }));
}

TEST_F(BackdropWidgetTest, ColourBackgroundIsAGradientOfTheChosenColour) {
    OstrelBackdrop backdrop;
    BackdropSource teal;
    teal.appBackgroundId = QStringLiteral("teal");
    backdrop.setSource(teal);
    WidgetDriver::show(backdrop, QSize(100, 200));
    const QImage image = backdrop.grab().toImage();
    const QColor top = image.pixelColor(50, 0);
    const QColor bottom = image.pixelColor(50, 199);
    // The tint is 22% at the top and 7% at the bottom, laid over the light theme's white. For red,
    // 0x14 is 20, so the top is about 0.22 * 20 + 0.78 * 255 = 203 and the bottom about 239.
    EXPECT_EQ(top, over(withOpacity(QColor::fromRgba(0xFF14B8A6), 0.22), Qt::white));
    EXPECT_NEAR(bottom.red(), over(withOpacity(QColor::fromRgba(0xFF14B8A6), 0.07), Qt::white).red(), 2);
}

TEST_F(BackdropWidgetTest, PhotoIsShownUnderTheScrimOnceDecoded) {
    test::TempDir folder;
    const QString path = QString::fromStdString((folder / "theme_bg_1.img").string());
    QImage photo(40, 20, QImage::Format_RGB32);
    photo.fill(QColor(0, 0, 255));
    // The format is named because the .img suffix does not tell Qt which one to write.
    ASSERT_TRUE(photo.save(path, "PNG"));

    OstrelBackdrop backdrop;
    BackdropSource source;
    source.wallpaper = QStringLiteral("photo");
    source.photoPath = path;
    backdrop.setSource(source);
    // The choice follows from the source alone and is settled before the picture has been decoded.
    EXPECT_EQ(backdrop.choice().kind, BackdropKind::Photo);
    WidgetDriver::show(backdrop, QSize(200, 100));
    // Centred at its own size (never enlarged), the scrim over it; the area around is
    // the page colour under the same scrim.
    const QColor scrimmed = over(withOpacity(Qt::white, 0.30), QColor(0, 0, 255));
    // Waits for the decoded photo to appear. The bare page is white with red 255, while blue under
    // a 30% white scrim has red of about 77, so a value below 200 means the photo is there.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return backdrop.grab().toImage().pixelColor(100, 50).red() < 200; }));
    const QImage shown = backdrop.grab().toImage();
    // The 40 by 20 photo centred in 200 by 100 covers x 80 to 119 and y 40 to 59, so this point
    // lies on its top row and (10, 50) well outside it.
    EXPECT_NEAR(shown.pixelColor(100, 40).red(), scrimmed.red(), 3);
    EXPECT_NEAR(shown.pixelColor(100, 40).blue(), 255, 3);
    EXPECT_EQ(shown.pixelColor(10, 50), QColor(Qt::white));

    // A file that cannot be decoded keeps the picture already shown, without failing.
    source.photoPath = QString::fromStdString((folder / "gone.img").string());
    backdrop.setSource(source);
    WidgetDriver::pump(std::chrono::milliseconds(50));
    EXPECT_NEAR(backdrop.grab().toImage().pixelColor(100, 40).blue(), 255, 3);
}

// Screens show the mark over the backdrop: look at both themes.
TEST_F(BackdropWidgetTest, Screenshots) {
    // Holds the mesh at time zero, so the screenshots do not depend on when they are taken.
    DesktopAppearance::instance().overrideReducedMotion(true);
    for (const bool dark : {false, true}) {
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addStretch();
        column->addWidget(new OstrelMark(96), 0, Qt::AlignHCenter);
        column->addSpacing(24);
        column->addWidget(new OstrelLockup(128, 1.0), 0, Qt::AlignHCenter);
        column->addStretch();
        OstrelBackdrop backdrop(content);
        WidgetDriver::show(backdrop, QSize(640, 480));
        test::lookAt(backdrop, dark ? QStringLiteral("backdrop_mark_dark") : QStringLiteral("backdrop_mark_light"));

        OstrelBackdrop tinted(new QLabel(QStringLiteral("teal background")));
        BackdropSource teal;
        teal.appBackgroundId = QStringLiteral("teal");
        tinted.setSource(teal);
        WidgetDriver::show(tinted, QSize(320, 240));
        test::lookAt(tinted, dark ? QStringLiteral("backdrop_teal_dark") : QStringLiteral("backdrop_teal_light"));
    }
}

}  // namespace
}  // namespace ostrel
