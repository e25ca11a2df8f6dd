// After a pairing adds a device, the vault screen offers to set a removal password when
// none is set: 350 ms after the run is done, while the screen is shown, once per run.
#include <gtest/gtest.h>

#include "application/features/pairing/view/removal_password_nudge.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// Places a RemovalPasswordNudge on a small shown widget, walks a pairing through its phases and
// counts the sheets opened. Moving into done starts a wait on the fake clock, and the sheet opens
// only if the wait runs out with no password set and the widget still shown. Publishing done again
// does not count as a new run; the phase has to leave done first. The starting phase is published
// before the nudge is made, so a run already done is not news to it.
struct Screen {
    std::shared_ptr<PairingStateHolder> state = std::make_shared<PairingStateHolder>();
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    bool passwordSet = false;
    int sheets = 0;
    QWidget* widget = new QWidget;

    Screen(PairingPhase startAt = PairingPhase::idle) {
        moveTo(startAt);
        // The widget is its parent and deletes it, so no pointer is kept here.
        new RemovalPasswordNudge(
            {.state = state,
             .removalPasswordSet = [this]() -> QCoro::Task<bool> { co_return passwordSet; },
             .openSheet = [this](QWidget*) -> QCoro::Task<void> {
                 ++sheets;
                 co_return;
             },
             .timers = timers},
            widget);
        WidgetDriver::show(*widget, QSize(300, 200));
    }
    ~Screen() { delete widget; }
    void moveTo(PairingPhase phase) {
        PairingState next;
        next.phase = phase;
        state->publish(next);
        WidgetDriver::pump();
    }
};

TEST(RemovalPasswordNudge, OffersTheSheetAMomentAfterAPairingIsDone) {
    qtApp();
    Screen s;
    s.moveTo(PairingPhase::transferring);
    s.moveTo(PairingPhase::done);
    // 349 ms is one short of the delay; the next millisecond opens the sheet.
    s.timers->advance(std::chrono::milliseconds(349));
    EXPECT_EQ(s.sheets, 0);
    s.timers->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(s.sheets, 1);
    // The same phase again is no new pairing.
    s.moveTo(PairingPhase::done);
    s.timers->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(s.sheets, 1);
    s.moveTo(PairingPhase::idle);
    s.moveTo(PairingPhase::done);
    s.timers->advance(std::chrono::milliseconds(350));
    // Going back to idle and then to done is a second run, so the total rises from 1 to 2.
    EXPECT_EQ(s.sheets, 2);
}

TEST(RemovalPasswordNudge, NothingWhenAPasswordIsSetTheRunWasDoneBeforeOrTheScreenIsHidden) {
    qtApp();
    {
        Screen s;
        s.passwordSet = true;
        s.moveTo(PairingPhase::done);
        s.timers->advance(std::chrono::milliseconds(1000));
        EXPECT_EQ(s.sheets, 0);
    }
    {
        Screen s(PairingPhase::done);
        // Going from done to done is no change of phase, so no wait begins.
        s.moveTo(PairingPhase::done);
        s.timers->advance(std::chrono::milliseconds(1000));
        EXPECT_EQ(s.sheets, 0);
    }
    {
        Screen s;
        s.moveTo(PairingPhase::done);
        // Hidden after the run is done but before the 350 ms are over, so being shown at the
        // moment of done is not enough.
        s.widget->hide();
        s.timers->advance(std::chrono::milliseconds(1000));
        EXPECT_EQ(s.sheets, 0);
    }
}

}  // namespace
}  // namespace ostrel::test
