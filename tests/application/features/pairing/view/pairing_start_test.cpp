// The start choices: what each side is offered, the QR road stepped back by the embedding
// screen's own back control, and the automatic search held back by the radio prompt.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "application/features/pairing/view/pairing_stage_back.h"
#include "application/features/pairing/view/pairing_start.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// Clicks through PairingStart's buttons and checks which choices each side is offered, which
// actions run, and how the back entry in PairingStageBack follows the stage. The actions record
// what was asked: a search first awaits the radio answer, while showing a code counts at once.
// Those lambdas hold a pointer to this object, so each test declares it ahead of the widget that
// uses them.
struct Start {
    bool radios = true;
    int searches = 0;
    int shown = 0;
    int radioPrompts = 0;

    PairingStart::Actions actions() {
        return {.ensureRadios = [this](QWidget*) -> QCoro::Task<bool> {
                    ++radioPrompts;
                    co_return radios;
                },
                .joinAuto = [this] { ++searches; },
                .showCode = [this] { ++shown; }};
    }
};

bool offers(QWidget& root, const QString& name) {
    QAbstractButton* button = WidgetDriver::button(&root, name);
    return button && !button->isHidden();
}

TEST(PairingStart, TheNewDeviceSearchesOrPairsByQrAndTheAddingDeviceOnlyByQr) {
    qtApp();
    Start s;
    PairingStart joining(true, nullptr, s.actions());
    WidgetDriver::show(joining, QSize(420, 520));
    EXPECT_TRUE(offers(joining, PairingStart::kSearch));
    EXPECT_TRUE(offers(joining, PairingStart::kPairByQr));
    WidgetDriver::click(WidgetDriver::button(&joining, PairingStart::kSearch));
    // Search goes through the ensureRadios task before joinAuto, so the event loop gets a turn
    // before the counts are read.
    WidgetDriver::pump();
    EXPECT_EQ(s.radioPrompts, 1);
    EXPECT_EQ(s.searches, 1);

    // A cancelled radio prompt starts nothing.
    s.radios = false;
    WidgetDriver::click(WidgetDriver::button(&joining, PairingStart::kSearch));
    WidgetDriver::pump();
    // The prompt count rises from 1 to 2 while searches stays at 1: the question was asked, and
    // its false answer stopped the search.
    EXPECT_EQ(s.radioPrompts, 2);
    EXPECT_EQ(s.searches, 1);

    PairingStart adding(false, nullptr, s.actions());
    WidgetDriver::show(adding, QSize(420, 520));
    EXPECT_FALSE(offers(adding, PairingStart::kSearch));
    EXPECT_TRUE(offers(adding, PairingStart::kPairByQr));
    bool addingTitle = false;
    // Any matching label is enough, so the test does not depend on where the title sits among the
    // labels.
    for (QLabel* label : adding.findChildren<QLabel*>()) addingTitle |= label->text() == PairingStart::kAddingTitle;
    EXPECT_TRUE(addingTitle);
}

TEST(PairingStart, OwnBackButtonWithoutAStageBack) {
    qtApp();
    Start s;
    PairingStart start(false, nullptr, s.actions());
    WidgetDriver::show(start, QSize(420, 520));
    WidgetDriver::click(WidgetDriver::button(&start, PairingStart::kPairByQr));
    // The stage has already changed when click returns; the pump comes only before the next button
    // is looked up.
    EXPECT_EQ(start.stage(), PairingStart::Stage::choose);
    WidgetDriver::pump();
    WidgetDriver::click(WidgetDriver::button(&start, PairingStart::kShowCode));
    EXPECT_EQ(s.shown, 1);
    WidgetDriver::click(WidgetDriver::button(&start, PairingStart::kBack));
    EXPECT_EQ(start.stage(), PairingStart::Stage::methods);
}

TEST(PairingStart, TheEmbeddingScreensBackStepsTheStagesBack) {
    qtApp();
    Start s;
    PairingStageBack back;
    // Made on the heap so that the test can delete it while the back object is still alive.
    auto* start = new PairingStart(true, &back, s.actions());
    WidgetDriver::show(*start, QSize(420, 520));
    EXPECT_FALSE(back.canPop());
    WidgetDriver::click(WidgetDriver::button(start, PairingStart::kPairByQr));
    WidgetDriver::pump();
    EXPECT_TRUE(back.canPop());
    // The screen's own back control stands in for the stage's.
    EXPECT_FALSE(offers(*start, PairingStart::kBack));
    back.pop();
    EXPECT_EQ(start->stage(), PairingStart::Stage::methods);
    EXPECT_FALSE(back.canPop());
    // With nothing left to pop, another pop must leave the first stage standing.
    back.pop();
    EXPECT_EQ(start->stage(), PairingStart::Stage::methods);

    WidgetDriver::click(WidgetDriver::button(start, PairingStart::kPairByQr));
    EXPECT_TRUE(back.canPop());
    // Deleted while its back entry is still in place. The widget has to withdraw that entry
    // itself, or canPop would stay true for a screen that is gone.
    delete start;
    EXPECT_FALSE(back.canPop());
}

}  // namespace
}  // namespace ostrel::test
