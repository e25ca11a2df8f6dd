// The linked-devices screen and the removal-password sheet as a person sees them, in both
// themes: every text readable, and pictures saved when OSTREL_SCREENSHOTS names a folder.
#include <gtest/gtest.h>

#include <algorithm>

#include <QProgressBar>
#include <QToolButton>

#include "application/features/devices/view/device_card.h"
#include "application/features/devices/view/devices_screen.h"
#include "application/features/devices/view/removal_password_sheet.h"
#include "application/shared/sheet_host.h"
#include "link/device_identity.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/application/features/support/themes.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The two keys differ in their fill byte, so their fingerprints differ too, and the tests use
// those fingerprints to address link statuses and cards.
const link::Peer kLaptop{.publicKey = Bytes(32, 0x3A), .name = "Laptop"};
const link::Peer kPhone{.publicKey = Bytes(32, 0x7C), .name = "Phone"};

// Each test starts from a shown screen that has already loaded both peers. Tests then drive it
// from outside, by writing to the shared links and media objects rather than by calling the
// screen.
class DevicesScreenshots : public ::testing::Test {
protected:
    DevicesScreenshots() {
        qtApp();
        DevicesScreen::Inputs in;
        // The phone is handed over first, yet the tests expect the laptop at cards().front(), so a
        // screen that merely kept the load order would fail them.
        in.loadPeers = []() -> QCoro::Task<std::vector<link::Peer>> { co_return std::vector<link::Peer>{kPhone, kLaptop}; };
        in.links = links;
        in.media = media;
        in.clock = std::make_shared<FakeClock>();
        in.timers = std::make_shared<FakeTimers>();
        screen = new DevicesScreen(std::move(in));
        host = std::make_unique<SheetHost>(screen);
        WidgetDriver::show(*host, QSize(560, 820));
        // The peers arrive through a coroutine, so the list may not be there right after show; the
        // tests read cards() at once and need it filled. A timeout here is a non-fatal failure, so
        // the test body still runs.
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->page() == DevicesScreen::Page::List; }));
    }
    void expandAll() {
        for (QToolButton* toggle : screen->findChildren<QToolButton*>()) {
            // setChecked(true) leaves an already open card open, where a click would close it.
            // Buttons that are not checkable are passed over.
            if (toggle->isCheckable()) toggle->setChecked(true);
        }
        WidgetDriver::pump(50ms);
    }

    // These are initialised before the constructor body hands them to the screen. Members are
    // destroyed in reverse order, so the host goes first, while both status objects are still held
    // here.
    std::shared_ptr<PeerLinkStatuses> links = std::make_shared<PeerLinkStatuses>();
    std::shared_ptr<MediaSyncStatus> media = std::make_shared<MediaSyncStatus>();
    DevicesScreen* screen = nullptr;
    std::unique_ptr<SheetHost> host;
};

TEST_F(DevicesScreenshots, OneInSyncAndOneNotLinked) {
    // Only the laptop has an entry; the phone's absence from the map is what makes it the device
    // that is not linked.
    links->set({{link::DeviceIdentity::fingerprintOf(kLaptop.publicKey), {true, false, SyncTransportKind::wifi}}});
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->cards().front().second == "In sync over Wi-Fi"; }));
    expandAll();
    lookInBothThemes(*host, QStringLiteral("devices_in_sync"), LookFor{.backdrop = false});
}

TEST_F(DevicesScreenshots, OneTransferringAndOneInSync) {
    const std::string laptop = link::DeviceIdentity::fingerprintOf(kLaptop.publicKey);
    links->set({{laptop, {false, true, SyncTransportKind::wifi, true}},
                {link::DeviceIdentity::fingerprintOf(kPhone.publicKey), {true, false, SyncTransportKind::bluetooth}}});
    // The progress belongs to the laptop through the second argument. Both directions are partway:
    // 1 of 4 MiB sent and 2 of 6 MiB received.
    media->set(MediaSyncProgress{.bytesSent = 1024 * 1024, .bytesToSend = 4 * 1024 * 1024,
                                 .bytesReceived = 2 * 1024 * 1024, .bytesToReceive = 6 * 1024 * 1024,
                                 .label = "image/jpeg"},
               laptop);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return screen->cards().front().second.startsWith("Syncing over"); }));
    // Only the laptop's files are moving: the phone stays in sync.
    EXPECT_EQ(screen->cards().back().second, "In sync over Bluetooth");
    expandAll();
    const QList<QProgressBar*> bars = screen->findChildren<QProgressBar*>();
    // findChildren also returns hidden bars, and isVisible is true only if the ancestors are shown
    // as well. The cards are therefore expanded first, so that a bar wrongly shown on the phone's
    // card would be counted.
    EXPECT_EQ(std::count_if(bars.begin(), bars.end(), [](QProgressBar* bar) { return bar->isVisible(); }), 1);
    lookInBothThemes(*host, QStringLiteral("devices_transferring"), LookFor{.backdrop = false});
}

// At the window's size, one card opened while the other device links and its files
// start to move: the open card stays open through every report.
TEST_F(DevicesScreenshots, ACardOpenWhileAPeerLinks) {
    host->resize(1280, 720);
    const std::string laptop = link::DeviceIdentity::fingerprintOf(kLaptop.publicKey);
    // The pointer is kept so that the end of the test can tell a card updated in place from one
    // rebuilt under the same fingerprint.
    DeviceCard* open = screen->card(laptop);
    ASSERT_NE(open, nullptr);
    open->setExpanded(true);
    // First report: the phone is syncing while the laptop, whose card is open, has no entry yet.
    links->set({{link::DeviceIdentity::fingerprintOf(kPhone.publicKey), {false, true, SyncTransportKind::wifi}}});
    WidgetDriver::pump(50ms);
    // Second report: the phone moves on to in sync and the laptop appears as syncing, so the open
    // card's own status changes too.
    links->set({{laptop, {false, true, SyncTransportKind::wifi, true}},
                {link::DeviceIdentity::fingerprintOf(kPhone.publicKey), {true, false, SyncTransportKind::wifi}}});
    media->set(MediaSyncProgress{.bytesReceived = 3 * 1024 * 1024, .bytesToReceive = 10 * 1024 * 1024,
                                 .label = "image/jpeg"},
               laptop);
    WidgetDriver::pump(50ms);
    EXPECT_EQ(screen->card(laptop), open);
    EXPECT_TRUE(open->isExpanded());
    EXPECT_EQ(screen->cards().front().second, QStringLiteral("Syncing over Wi-Fi\u2026"));
    lookInBothThemes(*host, QStringLiteral("devices_open_card_while_linking"), LookFor{.backdrop = false});
}

TEST(RemovalPasswordScreenshots, TheSheet) {
    qtApp();
    // Over an empty window: the dimmed page behind a sheet is not meant to be read.
    SheetHost host(new QWidget);
    WidgetDriver::show(host, QSize(560, 820));
    // Passing true means a password is already set, so the sheet also has its field for the
    // current one. The save callback does nothing, as nothing is submitted here.
    auto* sheet = new RemovalPasswordSheet(true, [](crypto::PasswordSecret, std::optional<crypto::PasswordSecret>) -> QCoro::Task<void> {
        co_return;
    });
    host.present(sheet, host.content());
    WidgetDriver::pump(100ms);
    lookInBothThemes(host, QStringLiteral("removal_password_sheet"), LookFor{.backdrop = false});
}

}  // namespace
}  // namespace ostrel::test
