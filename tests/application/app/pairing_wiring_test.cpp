// The pairing screens in the program: the join page shows the new device's pairing panel
// and steps back through it; "Add a device" on the linked devices opens its screen, which
// marks itself open for the incoming sheet; the incoming sheet's listener sits around
// every screen and the removal-password offer on the vault screen.
#include "application/shared/dialog_sheet.h"
#include "tests/application/app/app_fixture.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "application/app/screens/devices_screens.h"
#include "application/app/providers/pairing_providers.h"
#include "application/core/async/detach.h"
#include "application/features/pairing/controller/pairing.h"
#include "application/features/pairing/view/radio_prompt.h"
#include "application/features/devices/view/devices_screen.h"
#include "application/features/pairing/controller/add_device_pairing_active.h"
#include "application/features/pairing/view/add_device_screen.h"
#include "application/features/pairing/view/incoming_pairing_listener.h"
#include "application/features/pairing/view/join_pairing_panel.h"
#include "application/features/pairing/view/pairing_stages.h"
#include "application/features/pairing/view/pairing_start.h"
#include "application/features/pairing/view/removal_password_nudge.h"
#include "application/features/setup/view/setup_screen.h"
#include "application/router/page_navigator.h"

namespace ostrel::test {
namespace {

QWidget* named(QWidget* root, const QString& name) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->accessibleName() == name && widget->isVisible()) return widget;
    }
    return nullptr;
}

class PairingWiringTest : public AppFixture {
protected:
    // "Add this device to an existing vault" on the first-run page: its pairing panel, or
    // null when it did not come.
    JoinPairingPanel* openJoinPage() {
        QWidget* join = nullptr;
        if (!WidgetDriver::waitUntil([&] {
                join = named(app.get(), QStringLiteral("Add this device to an existing vault"));
                return join != nullptr;
            })) {
            return nullptr;
        }
        WidgetDriver::click(join);
        JoinPairingPanel* panel = nullptr;
        WidgetDriver::waitUntil([&] { return (panel = app->findChild<JoinPairingPanel*>()) != nullptr; });
        return panel;
    }
};

TEST_F(PairingWiringTest, TheJoinPageShowsThePairingPanelAndStepsBackThroughIt) {
    // A device with no network address and (from the fixture) no Bluetooth adapter,
    // wherever the test runs: the page must ask for a radio before it searches.
    container.overrideWith(localAddressesProvider, [](ProviderRef&) {
        return std::make_shared<LocalAddressLister>([] { return std::vector<std::string>(); });
    });
    startApp(QSize(900, 760));
    ASSERT_TRUE(settlesOn(RoutePaths::kSetup));
    JoinPairingPanel* panel = openJoinPage();
    ASSERT_NE(panel, nullptr);
    // The page searches at once, and asks first for a radio: the user says no.
    DialogSheet* prompt = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        for (DialogSheet* dialog : app->findChildren<DialogSheet*>()) {
            if (dialog->isVisible() && dialog->title() == kRadioPromptTitle) prompt = dialog;
        }
        return prompt != nullptr;
    }));
    WidgetDriver::click(WidgetDriver::button(prompt, QStringLiteral("Cancel")));
    WidgetDriver::pump();
    EXPECT_EQ(container.read(pairingProvider)->state().phase, PairingPhase::idle);
    WidgetDriver::click(WidgetDriver::button(panel, PairingStart::kPairByQr));
    WidgetDriver::pump();
    auto* start = qobject_cast<PairingStart*>(panel->view()->stage());
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start->stage(), PairingStart::Stage::choose);
    // "Back" steps the choices back before it leaves the page; Esc does the same.
    WidgetDriver::click(WidgetDriver::button(app.get(), QStringLiteral("Back")));
    EXPECT_EQ(start->stage(), PairingStart::Stage::methods);
    QAbstractButton* back = WidgetDriver::button(app.get(), QStringLiteral("Back"));
    // The prompt that just closed had the window's keys.
    QApplication::setActiveWindow(app.get());
    back->setFocus();
    QTest::keyClick(back, Qt::Key_Escape);
    EXPECT_TRUE(WidgetDriver::waitUntil(
        [&] { return named(app.get(), QStringLiteral("Add this device to an existing vault")) != nullptr; }));
}

TEST_F(PairingWiringTest, AJoinAfterAnEarlierOneStartsAtTheStart) {
    // This device joined a vault before (and was then removed and wiped): the run it
    // finished is still the controller's last.
    startApp(QSize(900, 760));
    ASSERT_TRUE(settlesOn(RoutePaths::kSetup));
    std::shared_ptr<Pairing> pairing = container.read(pairingProvider);
    PairingState finished;
    finished.phase = PairingPhase::done;
    finished.isJoiner = true;
    pairing->publish(finished);

    JoinPairingPanel* panel = openJoinPage();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(qobject_cast<DoneStage*>(panel->view()->stage()), nullptr);
    // And the new search starts (over loopback here).
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return pairing->state().phase == PairingPhase::connecting; }));
    EXPECT_TRUE(pairing->state().isJoiner);
    runTask(pairing->cancel());
}

TEST_F(PairingWiringTest, AddADeviceOpensItsScreenAndTheVaultScreenListens) {
    ASSERT_TRUE(openVault(QSize(900, 760)));
    EXPECT_NE(app->findChild<IncomingPairingListener*>(), nullptr);
    EXPECT_NE(vaultScreen()->findChild<RemovalPasswordNudge*>(), nullptr);

    auto* navigator = vaultScreen()->findChild<PageNavigator*>();
    ASSERT_NE(navigator, nullptr);
    DevicesScreen* devices = makeDevicesScreen(container);
    detach(navigator, navigator->push<bool>(devices));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return devices->page() != DevicesScreen::Page::Loading; }));
    WidgetDriver::click(WidgetDriver::button(devices, DevicesScreen::kAdd));
    AddDeviceScreen* screen = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return (screen = qobject_cast<AddDeviceScreen*>(navigator->top())) != nullptr; }));
    EXPECT_TRUE(addDevicePairingActive().value());
    // The beacon that makes this device findable for the new one came up over loopback.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        return std::ranges::count(discovery->serviceTypes, std::string(Pairing::kPairServiceType)) > 0;
    }));
    navigator->back();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return navigator->top() == devices; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(addDevicePairingActive().value());
}

}  // namespace
}  // namespace ostrel::test
