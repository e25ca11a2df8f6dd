/*
 * Covers the animated indicator and backdrop shown while a vault opens, and the badge and note for
 * secrets linked into several folders. The motion tests read the animation's own values, let time
 * pass and read them again, since a moving value is the proof of running and an equal one of
 * standing still. Reduced motion and the theme are set for the whole process, so each test that
 * changes them puts them back at its end.
 */
#include "application/shared/linked_icon.h"
#include "application/shared/linked_note.h"
#include "application/shared/opening_indicator.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/theme/desktop_appearance.h"
#include "application/theme/motion_hold.h"
#include "application/theme/ostrel_theme.h"

#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/sight.h"
#include "tests/support/qt/widget_driver.h"

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::WidgetDriver;

TEST(OpeningIndicatorTest, PulsesWhileShownWhateverTheMotionSetting) {
    test::qtApp();
    // Motion is switched off on purpose: the indicator has to pulse even then, as it is the sign
    // that work is going on.
    DesktopAppearance::instance().overrideReducedMotion(true);
    auto indicator = std::make_unique<OpeningIndicator>();
    EXPECT_FALSE(indicator->isPulsing());
    WidgetDriver::show(*indicator);
    EXPECT_TRUE(indicator->isPulsing());
    const QList<QLabel*> labels = indicator->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), QStringLiteral("Entering the chamber of secrets"));
    const double before = indicator->pulse();
    WidgetDriver::pump(std::chrono::milliseconds(120));
    EXPECT_NE(indicator->pulse(), before);
    indicator->hide();
    EXPECT_FALSE(indicator->isPulsing());
    indicator->show();
    EXPECT_TRUE(indicator->isPulsing());
    // Destroyed while its animation is running and before the motion setting is given back, so the
    // change of setting never reaches it.
    indicator.reset();  // its animation goes with it
    DesktopAppearance::instance().overrideReducedMotion(std::nullopt);
}

// While the first rows load, the backdrop and the indicator stand still: each of their
// frames repainted the whole page under the route's fade.
TEST(MotionHoldTest, HeldMotionStandsStillAndGoesOnFromWhereItStood) {
    test::qtApp();
    DesktopAppearance::instance().overrideReducedMotion(false);
    auto* indicator = new OpeningIndicator;
    OstrelBackdrop backdrop(indicator);
    WidgetDriver::show(backdrop, QSize(400, 400));
    backdrop.activateWindow();
    // Both have to be moving before the hold, or standing still afterwards would prove nothing.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return backdrop.isAnimating() && indicator->isPulsing(); }));
    WidgetDriver::pump(std::chrono::milliseconds(30));

    // Motion is held for as long as the handle is kept, and resetting it gives the hold back. Both
    // animations have to stop at once, without a turn of the event loop.
    MotionHold::Handle held = MotionHold::instance().hold();
    EXPECT_FALSE(backdrop.isAnimating());
    EXPECT_FALSE(indicator->isPulsing());
    const double mesh = backdrop.meshTime();
    const double pulse = indicator->pulse();
    const int frames = backdrop.renderedFrames();
    WidgetDriver::pump(std::chrono::milliseconds(80));
    // Exact comparison is right here, because a held value is not computed anew. Even the smallest
    // step during the 80 ms would be a failure.
    EXPECT_EQ(backdrop.meshTime(), mesh);
    EXPECT_EQ(indicator->pulse(), pulse);
    EXPECT_EQ(backdrop.renderedFrames(), frames);

    held.reset();
    EXPECT_TRUE(backdrop.isAnimating());
    EXPECT_TRUE(indicator->isPulsing());
    // The value is read right after the release, so it may equal the held one but must not lie
    // before it, as it would after a restart.
    EXPECT_GE(backdrop.meshTime(), mesh);
    EXPECT_LT(backdrop.meshTime(), mesh + 0.01);  // 120 ms of its 12 s cycle

    // A hold never given back lets go by itself.
    MotionHold::Handle forgotten = MotionHold::instance().hold(std::chrono::milliseconds(20));
    EXPECT_FALSE(indicator->isPulsing());
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return indicator->isPulsing() && backdrop.isAnimating(); }));
    // The handle is still in scope here, so it was the 20 ms limit that ended the hold and not the
    // handle's destruction.
    EXPECT_FALSE(MotionHold::instance().isHeld());
    DesktopAppearance::instance().overrideReducedMotion(std::nullopt);
}

TEST(LinkedBadgeTest, TooltipNamesTheCount) {
    test::qtApp();
    EXPECT_EQ(LinkedIcon(2, 16).toolTip(), QStringLiteral("Linked into 2 folders"));
    // The wording does not change for a count of one.
    EXPECT_EQ(LinkedIcon::tooltipFor(1), QStringLiteral("Linked into 1 folders"));
    EXPECT_EQ(LinkedIcon(3, 16).size(), QSize(16, 16));
}

TEST(LinkedBadgeTest, NoteListsTwoOrMorePathsSorted) {
    test::qtApp();
    for (const QStringList& few : {QStringList{}, QStringList{QStringLiteral("Work")}}) {
        LinkedNote note(few);
        EXPECT_TRUE(note.isHidden());
        // An invalid size hint counts as no size; with a valid one the note's real size has to be
        // empty. Either way a note with fewer than two paths takes up no room.
        EXPECT_EQ(note.sizeHint().isValid() ? note.size() : QSize(0, 0), QSize(0, 0));
        EXPECT_TRUE(note.findChildren<QLabel*>().isEmpty());
    }
    LinkedNote note({QStringLiteral("Work / Servers"), QStringLiteral("Home"), QStringLiteral("banking")});
    WidgetDriver::show(note);
    // The order goes by character code, in which capitals come before small letters: W is 87 and b
    // is 98, so "banking" comes last although it starts with an early letter.
    EXPECT_EQ(note.shownPaths(), (QStringList{"Home", "Work / Servers", "banking"}));
    QStringList texts;
    for (QLabel* label : note.findChildren<QLabel*>()) texts << label->text();
    // Child widgets are found in the order they were added, so this also checks that the heading
    // stands before the paths.
    EXPECT_EQ(texts, (QStringList{"Linked Secret", "Home", "Work / Servers", "banking"}));
    EXPECT_EQ(note.findChild<LinkedIcon*>()->toolTip(), QStringLiteral("Linked into 3 folders"));
    // The chips wrap onto more lines as the width shrinks.
    EXPECT_GT(note.layout()->heightForWidth(160), note.layout()->heightForWidth(1000));
}

// Makes pictures to look at in the light and the dark theme. The widgets are built anew in each
// round, after the theme is applied, so they take their colours from it.
TEST(OpeningIndicatorScreens, Screenshots) {
    test::qtApp();
    DesktopAppearance::instance().overrideReducedMotion(true);
    for (const bool dark : {false, true}) {
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addStretch();
        column->addWidget(new OpeningIndicator, 0, Qt::AlignHCenter);
        column->addSpacing(32);
        auto* note = new LinkedNote({QStringLiteral("Personal / Banking"), QStringLiteral("Family"),
                                     QStringLiteral("Work / Finance / Cards")});
        // Limits the width so that three long paths have a reason to wrap.
        note->setMaximumWidth(360);
        column->addWidget(note, 0, Qt::AlignHCenter);
        column->addStretch();
        OstrelBackdrop backdrop(content);
        WidgetDriver::show(backdrop, QSize(560, 520));
        WidgetDriver::pump(std::chrono::milliseconds(400));  // mid-pulse
        test::lookAt(backdrop, dark ? QStringLiteral("opening_indicator_dark")
                                            : QStringLiteral("opening_indicator_light"));
    }
    // Puts back the plain light theme, which would otherwise stay dark for tests that run later in
    // the same process.
    OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
    DesktopAppearance::instance().overrideReducedMotion(std::nullopt);
}

}  // namespace
}  // namespace ostrel
