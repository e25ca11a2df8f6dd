// The prompt before pairing: no question while a radio is usable; with none, "Turn on
// Wi-Fi or Bluetooth" again after every "Try again" until one is, and false on Cancel or
// when the screen that asked goes away.
#include <gtest/gtest.h>

#include <QPushButton>

#include "application/core/async/detach.h"
#include "application/features/pairing/view/radio_prompt.h"
#include "application/shared/dialog_sheet.h"
#include "tests/application/features/pairing/view/fake_bluetooth_power.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// Runs ensureRadiosForPairing inside a real SheetHost and steers it with a fake Bluetooth radio
// and a switch for the network address. start launches the task and stores its result in answer;
// press works the buttons of whichever sheet is on top. The answer stays empty while the question
// is open, which keeps "not yet answered" apart from false. The address is looked up through a
// lambda, so changing lan in the middle of a test affects the next look.
struct Prompt {
    std::shared_ptr<FakeBluetoothPower> bluetooth = std::make_shared<FakeBluetoothPower>();
    bool lan = false;
    std::optional<bool> answer;
    // The window's sheet layer around the screen that asks.
    SheetHost* window = new SheetHost(new QWidget);
    QWidget* screen = window->content();

    Prompt() { WidgetDriver::show(*window, QSize(480, 360)); }
    ~Prompt() { delete window; }

    void start() {
        RadioPromptInputs inputs{.bluetooth = bluetooth, .hasUsableAddress = [this] { return lan; }};
        detach(screen, ensureRadiosForPairing(screen, std::move(inputs)), [this](bool value) { answer = value; });
        WidgetDriver::pump();
    }
    // Gives null when no sheet is open, which is how the tests check that nothing was asked.
    DialogSheet* dialog() const { return qobject_cast<DialogSheet*>(window->topSheet()); }
    void press(const QString& name) {
        DialogSheet* open = dialog();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_NE(open, nullptr);
        WidgetDriver::click(WidgetDriver::button(open, name));
        WidgetDriver::pump();
    }
};

TEST(RadioPrompt, AsksNothingWhileARadioIsUsable) {
    qtApp();
    {
        Prompt p;
        p.bluetooth->on = true;
        p.start();
        // An empty optional does not equal true, so this also proves that the task has finished.
        EXPECT_EQ(p.answer, true);
        EXPECT_EQ(p.bluetooth->permissionRequests, 1);
        EXPECT_EQ(p.bluetooth->enableRequests, 0);
    }
    {
        Prompt p;
        p.lan = true;
        p.start();
        EXPECT_EQ(p.answer, true);
        // With Bluetooth off, switching it on is requested even though the network is usable, but
        // no sheet is opened.
        EXPECT_EQ(p.bluetooth->enableRequests, 1);
        EXPECT_EQ(p.dialog(), nullptr);
    }
    {
        Prompt p;
        // The radio comes on as a result of the request itself, so no question is needed.
        p.bluetooth->enableSwitchesOn = true;
        p.start();
        EXPECT_EQ(p.answer, true);
    }
}

TEST(RadioPrompt, AsksAgainAfterEveryTryAgainUntilARadioComesUp) {
    qtApp();
    Prompt p;
    p.start();
    ASSERT_NE(p.dialog(), nullptr);
    EXPECT_EQ(p.dialog()->accessibleName(), kRadioPromptTitle);
    p.press(kRadioPromptRetry);
    ASSERT_NE(p.dialog(), nullptr);
    // Tests that there is no answer yet, not that the answer is false.
    EXPECT_FALSE(p.answer);
    p.press(kRadioPromptRetry);
    ASSERT_NE(p.dialog(), nullptr);
    p.lan = true;
    p.press(kRadioPromptRetry);
    EXPECT_EQ(p.answer, true);
    EXPECT_EQ(p.dialog(), nullptr);

    Prompt q;
    q.start();
    // Either radio is enough: the first prompt ended through the network, this one through
    // Bluetooth.
    q.bluetooth->on = true;
    q.press(kRadioPromptRetry);
    EXPECT_EQ(q.answer, true);
}

TEST(RadioPrompt, CancelOrTheScreenGoingAwayGivesFalse) {
    qtApp();
    Prompt p;
    p.start();
    p.press(QStringLiteral("Cancel"));
    EXPECT_EQ(p.answer, false);

    std::optional<bool> answer;
    auto bluetooth = std::make_shared<FakeBluetoothPower>();
    // A separate owner for the callback, because the screen is deleted below and the false answer
    // must still be delivered afterwards.
    auto* owner = new QObject;
    auto* window = new SheetHost(new QWidget);
    QWidget* screen = window->content();
    WidgetDriver::show(*window, QSize(480, 360));
    detach(owner, ensureRadiosForPairing(screen, RadioPromptInputs{.bluetooth = bluetooth, .hasUsableAddress = [] {
                                                                       return false;
                                                                   }}),
           [&](bool value) { answer = value; });
    WidgetDriver::pump();
    // Only the content goes away while its window stays, so the waiting prompt has to notice the
    // loss of the screen itself.
    delete screen;
    WidgetDriver::pump();
    EXPECT_EQ(answer, false);
    delete window;
    delete owner;
}

}  // namespace
}  // namespace ostrel::test
