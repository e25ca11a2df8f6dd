/*
 * Checks the wording of the device list, the steps of removing a device, and a live DevicesScreen.
 * The screen is built from injected functions and shared status objects: it loads the peers, shows
 * a card for each, and follows the link and media objects as the tests set new values on them.
 * Removal runs through steps that the tests replace with functions recording what was asked. Times
 * come from a fake clock and fake timers, so a screen test first waits for the list page and then
 * brings about each change itself.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/features/devices/controller/device_removal.h"
#include "application/features/devices/view/device_card.h"
#include "application/features/devices/view/devices_screen.h"
#include "application/features/devices/view/devices_texts.h"
#include "common/completer.h"
#include "link/device_identity.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// The present for the text checks and the fake clocks alike, in milliseconds, so an age comes out
// the same on each run.
constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(DevicesTextsTest, RelativeTimesSizesAndKinds) {
    struct Ago {
        std::int64_t ms;
        const char* text;
    };
    // Ages round down to the largest whole unit: 90 minutes is 1h, 23 hours 59 minutes is still
    // 23h, 30 hours is 1d. The negative age is a time five seconds ahead of now, which must not
    // read as a negative number.
    for (const Ago& a : {Ago{-5'000, "just now"}, Ago{40'000, "just now"}, Ago{5 * 60'000, "5m ago"},
                         Ago{90 * 60'000, "1h ago"}, Ago{23 * 3'600'000 + 59 * 60'000, "23h ago"},
                         Ago{30 * 3'600'000, "1d ago"}}) {
        EXPECT_EQ(devices::relativeShort(kNow - a.ms, kNow), QString::fromUtf8(a.text)) << a.ms;
    }
    EXPECT_EQ(devices::transferSize(512 * 1024), "512 KB");
    // Megabytes keep one decimal even when it is zero, while kilobytes are shown whole.
    EXPECT_EQ(devices::transferSize(3 * 1024 * 1024), "3.0 MB");
    EXPECT_EQ(devices::transferSize(10 * 1024 * 1024), "10.0 MB");
    EXPECT_EQ(devices::includesSuffix("image/png"), QStringLiteral(" \u2014 includes an image"));
    EXPECT_EQ(devices::includesSuffix("video/mp4"), QStringLiteral(" \u2014 includes a video"));
    EXPECT_EQ(devices::includesSuffix("audio/aac"), QStringLiteral(" \u2014 includes an audio file"));
    EXPECT_EQ(devices::includesSuffix("application/pdf"), QStringLiteral(" \u2014 includes a document"));
    // One letter past the PDF type falls through to the general wording, so a type that merely
    // starts like it is not called a document.
    EXPECT_EQ(devices::includesSuffix("application/pdfx"), QStringLiteral(" \u2014 includes a file"));
    EXPECT_EQ(devices::includesSuffix(""), QString());

    std::vector<link::Peer> peers = {{.name = "laptop"}, {.name = "Phone"}, {.name = "Desk"}, {.name = "Zed"}};
    devices::sortByName(peers);
    std::vector<std::string> names;
    for (const link::Peer& p : peers) names.push_back(p.name);
    // The order is by character code, not by alphabet: capitals come before small letters, so
    // "laptop" lands after "Zed".
    EXPECT_EQ(names, (std::vector<std::string>{"Desk", "Phone", "Zed", "laptop"}));
}

TEST(DevicesTextsTest, CardSubtitles) {
    const PeerLinkStatus wifi{false, false, SyncTransportKind::wifi};
    EXPECT_EQ(DevicesScreen::subtitleOf(std::nullopt, false, std::nullopt, kNow), "Not connected");
    EXPECT_EQ(DevicesScreen::subtitleOf(std::nullopt, false, kNow - 90 * 60'000, kNow), "Last synced 1h ago");
    EXPECT_EQ(DevicesScreen::subtitleOf(wifi, false, std::nullopt, kNow), "Connected over Wi-Fi");
    EXPECT_EQ(DevicesScreen::subtitleOf(PeerLinkStatus{true, false, SyncTransportKind::bluetooth}, false, std::nullopt, kNow),
              "In sync over Bluetooth");
    EXPECT_EQ(DevicesScreen::subtitleOf(wifi, true, std::nullopt, kNow), QStringLiteral("Syncing over Wi-Fi\u2026"));
    // A clock difference takes the place of the connection text, though this peer is linked over
    // Wi-Fi like the one above.
    const PeerLinkStatus ahead{false, false, SyncTransportKind::wifi, false, true};
    EXPECT_EQ(DevicesScreen::subtitleOf(ahead, false, std::nullopt, kNow),
              "Its clock and this device's differ by over five minutes");
    // With both clock flags set, this device's own clock wins over the difference with the peer,
    // and both win over being in sync.
    const PeerLinkStatus ownOff{true, false, SyncTransportKind::wifi, false, true, true};
    EXPECT_EQ(DevicesScreen::subtitleOf(ownOff, false, std::nullopt, kNow),
              "This device's clock is off; changes made here are dated by the other devices' time");
}

// The removal flow with every step recorded.
struct RemovalScript {
    // The functions hold a pointer to this script, so it must outlive the removal or screen that
    // gets them. The session check, the password lookup and the verification leave no line in the
    // log; the other steps do.
    DeviceRemoval::Steps steps() {
        DeviceRemoval::Steps s;
        s.hasSession = [this] { return session; };
        s.confirm = [this](QString title, QString) -> QCoro::Task<bool> {
            log.push_back("confirm " + title.toStdString());
            co_return confirmed;
        };
        s.hasRemovalPassword = [this]() -> QCoro::Task<bool> { co_return passwordSet; };
        s.askPassword = [this](QString text) -> QCoro::Task<std::optional<QString>> {
            log.push_back("ask " + text.toStdString());
            // An empty value stands for a prompt the user cancelled, which is the default here.
            co_return typed;
        };
        s.verifyPassword = [this](crypto::PasswordSecret password) -> QCoro::Task<bool> { co_return password.text() == "guard"; };
        s.removeFromAccount = [this](link::Peer) -> QCoro::Task<void> {
            log.push_back("remove");
            // Thrown after the step is logged, so the table shows that the removal was tried. The
            // text comes back in the snack line.
            if (removeFails) throw std::runtime_error("only a master can remove a device");
            co_return;
        };
        s.notifyRemoved = [this](Bytes) -> QCoro::Task<void> {
            log.push_back("notify");
            co_return;
        };
        s.forgetPeer = [this](Bytes) -> QCoro::Task<void> {
            log.push_back("forget");
            co_return;
        };
        s.restartSync = [this]() -> QCoro::Task<void> {
            log.push_back("restart");
            co_return;
        };
        s.setRemoving = [this](bool removing) { log.push_back(removing ? "busy" : "idle"); };
        s.snack = [this](QString text) { log.push_back("snack " + text.toStdString()); };
        return s;
    }

    bool session = true;
    bool confirmed = true;
    bool passwordSet = false;
    std::optional<QString> typed;
    bool removeFails = false;
    std::vector<std::string> log;
};

TEST(DeviceRemovalTest, FlowTable) {
    const std::string confirm = "confirm Remove \"Laptop\"?";
    const std::string ask = "ask Enter the removal password to remove \"Laptop\".";
    // The account change comes first, since it is the step that can be refused; the peer is told
    // before it is forgotten, and the sync restarts without it. The busy state ends last, after
    // the snack.
    const std::vector<std::string> done = {"busy", "remove", "notify", "forget", "restart", "snack Removed \"Laptop\"",
                                           "idle"};
    struct Row {
        const char* what;
        std::function<void(RemovalScript&)> setUp;
        bool removed;
        std::vector<std::string> log;
    };
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A row stops at the first step that says no, and its log ends there. When the account removal
    // throws, remove() returns false instead of passing the error on, skips notify, forget and
    // restart, and still goes back to idle.
    const std::vector<Row> rows = {
        {"no open session", [](RemovalScript& t) { t.session = false; }, false, {}},
        {"not confirmed", [](RemovalScript& t) { t.confirmed = false; }, false, {confirm}},
        {"no password set: confirmation only", [](RemovalScript&) {}, true, plus({confirm}, done)},
        {"password prompt cancelled", [](RemovalScript& t) { t.passwordSet = true; }, false, {confirm, ask}},
        {"wrong password: nothing changes",
         [](RemovalScript& t) {
             t.passwordSet = true;
             t.typed = QStringLiteral("nope");
         },
         false,
         {confirm, ask, "snack Incorrect removal password."}},
        {"right password",
         [](RemovalScript& t) {
             t.passwordSet = true;
             t.typed = QStringLiteral("guard");
         },
         true, plus({confirm, ask}, done)},
        {"not a master",
         [](RemovalScript& t) { t.removeFails = true; },
         false,
         {confirm, "busy", "remove", "snack Could not remove the device: only a master can remove a device", "idle"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new script for each row, so neither the log nor the answers of one row reach the next.
        RemovalScript fresh;
        row.setUp(fresh);
        DeviceRemoval removal(fresh.steps());
        EXPECT_EQ(runTask(removal.remove(link::Peer{.publicKey = Bytes(32, 1), .name = "Laptop"})), row.removed);
        // The whole log is compared, so a missing, extra or swapped step fails the row even when
        // the result is right.
        EXPECT_EQ(fresh.log, row.log);
    }
}

// Any device of the account can give a key of its own any name, an honest device's included:
// two cards of one name each say so with their fingerprint, and so does the confirmation
// of removing either, so the owner can tell which one goes.
TEST(DevicesScreenTest, TwoDevicesOfOneNameAreToldApartByTheirFingerprints) {
    qtApp();
    const link::Peer phone{.publicKey = Bytes(32, 1), .name = "Phone"};
    // Same name as the phone but another key, and the fingerprint is made from the key, so that is
    // what differs.
    const link::Peer planted{.publicKey = Bytes(32, 2), .name = "Phone"};
    const link::Peer laptop{.publicKey = Bytes(32, 3), .name = "Laptop"};
    RemovalScript script;
    std::vector<QString> confirmations;
    DevicesScreen::Inputs in;
    in.loadPeers = [&]() -> QCoro::Task<std::vector<link::Peer>> { co_return std::vector<link::Peer>{phone, planted, laptop}; };
    in.links = std::make_shared<PeerLinkStatuses>();
    in.media = std::make_shared<MediaSyncStatus>();
    in.clock = std::make_shared<FakeClock>(kNow);
    in.timers = std::make_shared<FakeTimers>();
    in.removal = script.steps();
    // Replaces the script's own confirm to keep the text under the title. The no ends the removal
    // at the question, so the peers stay and the next one can be asked about.
    in.removal.confirm = [&](QString, QString text) -> QCoro::Task<bool> {
        confirmations.push_back(text);
        co_return false;
    };
    DevicesScreen screen(std::move(in));
    WidgetDriver::show(screen, QSize(600, 800));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen.page() == DevicesScreen::Page::List; }));
    for (const link::Peer& peer : {phone, planted}) {
        const std::string fingerprint = link::DeviceIdentity::fingerprintOf(peer.publicKey);
        ASSERT_NE(screen.card(fingerprint), nullptr);
        EXPECT_EQ(screen.card(fingerprint)->look().note,
                  DevicesScreen::kSameNamePrefix + QString::fromStdString(fingerprint));
        runTask(screen.removeDevice(peer));
        ASSERT_FALSE(confirmations.empty());
        // The fingerprint closes the question, and it is the one of the peer being removed, so the
        // two questions differ although the names do not.
        EXPECT_TRUE(confirmations.back().endsWith(QString::fromStdString(fingerprint))) << confirmations.back().toStdString();
    }
    // No other device is called Laptop, so its card carries no note and its question is the plain
    // text.
    EXPECT_FALSE(screen.card(link::DeviceIdentity::fingerprintOf(laptop.publicKey))->look().note);
    runTask(screen.removeDevice(laptop));
    EXPECT_EQ(confirmations.back(), DeviceRemoval::kConfirmText);
}

TEST(DevicesScreenTest, CardsFollowTheLinkMapAndConnectShowsForTwentySeconds) {
    qtApp();
    const link::Peer laptop{.publicKey = Bytes(32, 1), .name = "Laptop"};
    const link::Peer phone{.publicKey = Bytes(32, 2), .name = "phone"};
    auto links = std::make_shared<PeerLinkStatuses>();
    auto media = std::make_shared<MediaSyncStatus>();
    auto timers = std::make_shared<FakeTimers>();
    auto clock = std::make_shared<FakeClock>(kNow);
    int syncs = 0;
    DevicesScreen::Inputs in;
    // Given with the phone first, while the cards below show Laptop first: the screen sorts what
    // it loads.
    in.loadPeers = [&]() -> QCoro::Task<std::vector<link::Peer>> { co_return std::vector<link::Peer>{phone, laptop}; };
    in.links = links;
    in.media = media;
    in.readHistory = [&]() -> QCoro::Task<std::vector<HistoryEvent>> {
        HistoryEvent synced;
        synced.kind = HistoryKind::synced;
        // Thirty hours before now, which the card rounds down to "1d ago". The event is matched to
        // its card by fingerprint, so the laptop without one reads "Not connected".
        synced.at = kNow - 30 * 3'600'000;
        synced.peerFingerprint = link::DeviceIdentity::fingerprintOf(phone.publicKey);
        co_return std::vector<HistoryEvent>{synced};
    };
    in.clock = clock;
    in.timers = timers;
    in.syncNow = [&]() -> QCoro::Task<void> {
        ++syncs;
        co_return;
    };
    DevicesScreen screen(std::move(in));
    WidgetDriver::show(screen, QSize(600, 800));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen.page() == DevicesScreen::Page::List; }));
    EXPECT_EQ(screen.cards(), (std::vector<std::pair<QString, QString>>{{"Laptop", "Not connected"},
                                                                        {"phone", "Last synced 1d ago"}}));

    // The sync has already ended when this returns, yet the card goes on showing the connect until
    // a link comes or the time is up.
    runTask(screen.connectTo(laptop));
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(screen.connecting(), link::DeviceIdentity::fingerprintOf(laptop.publicKey));
    // One millisecond short of twenty seconds still shows it; the next millisecond makes 20,000
    // and ends it.
    timers->advance(std::chrono::milliseconds(19'999));
    EXPECT_TRUE(screen.connecting());
    timers->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(screen.connecting());

    // The peer links: its card says so, and a pending connect ends at once.
    runTask(screen.connectTo(laptop));
    links->set({{link::DeviceIdentity::fingerprintOf(laptop.publicKey), {true, false, SyncTransportKind::wifi}}});
    // Checked with no pump after set(), so the screen must act on the new map inside that call.
    // The timer has not moved, so it is the link that ended the connect.
    EXPECT_FALSE(screen.connecting());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen.cards().front().second == "In sync over Wi-Fi"; }));
}

TEST(DevicesScreenTest, ABurstOfLinkMapsReadsTheListOnceMoreNotOncePerMap) {
    qtApp();
    const link::Peer laptop{.publicKey = Bytes(32, 1), .name = "Laptop"};
    const std::string fingerprint = link::DeviceIdentity::fingerprintOf(laptop.publicKey);
    auto links = std::make_shared<PeerLinkStatuses>();
    int loads = 0;
    // Empty for the first load, which runs straight through. Once filled, a load stops here until
    // the test completes it.
    std::optional<Completer<bool>> gate;
    DevicesScreen::Inputs in;
    in.loadPeers = [&]() -> QCoro::Task<std::vector<link::Peer>> {
        ++loads;
        if (gate) {
            // The load waits on its own copy, because the test empties the gate right after
            // completing it.
            Completer<bool> waiting = *gate;
            co_await waiting;
        }
        co_return std::vector<link::Peer>{laptop};
    };
    in.links = links;
    in.clock = std::make_shared<FakeClock>(kNow);
    in.timers = std::make_shared<FakeTimers>();
    DevicesScreen screen(std::move(in));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen.page() == DevicesScreen::Page::List; }));
    ASSERT_EQ(loads, 1);

    gate.emplace();
    // Five maps in a row that flip between in sync and syncing. The last one has i = 4, which is
    // even, so the card must end up in sync.
    for (int i = 0; i < 5; ++i) links->set({{fingerprint, {i % 2 == 0, i % 2 == 1, SyncTransportKind::wifi}}});
    // The cards follow every map at once, while the list is read once at a time.
    EXPECT_EQ(screen.cards().front().second, "In sync over Wi-Fi");
    // The first map started a second load, now held at the gate; the other four came meanwhile and
    // started none.
    EXPECT_EQ(loads, 2);
    gate->complete(true);
    // Emptied before the loop runs, so the load that follows the held one goes through without
    // waiting.
    gate.reset();
    WidgetDriver::pump(std::chrono::milliseconds(20));
    // The first load, the held one, and a single one for the maps that came during it: three,
    // where a load per map would make six.
    EXPECT_EQ(loads, 3);
}

// Link reports and transfer ticks arrive several times a second while devices sync. The
// card the user opened stays open, and its Remove button stays the same button under the
// pointer and the keyboard focus: a press before a report and a release after it is one
// click, and the keyboard's Space after one still removes.
TEST(DevicesScreenTest, ReportsUpdateTheCardsInPlaceAndAClickAcrossOneLands) {
    qtApp();
    const link::Peer laptop{.publicKey = Bytes(32, 1), .name = "Laptop"};
    const link::Peer phone{.publicKey = Bytes(32, 2), .name = "Phone"};
    const std::string laptopPrint = link::DeviceIdentity::fingerprintOf(laptop.publicKey);
    const std::string phonePrint = link::DeviceIdentity::fingerprintOf(phone.publicKey);
    auto links = std::make_shared<PeerLinkStatuses>();
    auto media = std::make_shared<MediaSyncStatus>();
    std::vector<std::string> asked;
    DevicesScreen::Inputs in;
    in.loadPeers = [&]() -> QCoro::Task<std::vector<link::Peer>> { co_return std::vector<link::Peer>{laptop, phone}; };
    in.links = links;
    in.media = media;
    in.clock = std::make_shared<FakeClock>(kNow);
    in.timers = std::make_shared<FakeTimers>();
    // Only the first two steps are given: confirm answers no, so the removal never gets to the
    // others.
    in.removal.hasSession = [] { return true; };
    in.removal.confirm = [&](QString title, QString) -> QCoro::Task<bool> {
        asked.push_back(title.toStdString());
        co_return false;
    };
    DevicesScreen screen(std::move(in));
    WidgetDriver::show(screen, QSize(600, 800));
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return screen.page() == DevicesScreen::Page::List; }));

    // Turns null if the screen destroys the card, so a card made anew shows up as a failed check
    // instead of a dangling pointer.
    QPointer<DeviceCard> card = screen.card(laptopPrint);
    QPointer<DeviceCard> other = screen.card(phonePrint);
    ASSERT_TRUE(card && other);
    card->findChild<QToolButton*>()->click();
    ASSERT_TRUE(card->isExpanded());
    QPointer<QAbstractButton> remove = WidgetDriver::button(card, QStringLiteral("Remove Laptop"));
    ASSERT_TRUE(remove);
    remove->setFocus(Qt::TabFocusReason);

    // A report for each device, and transfer ticks of the laptop's files.
    QTest::mousePress(remove, Qt::LeftButton);
    links->set({{laptopPrint, {false, true, SyncTransportKind::wifi, true}},
                {phonePrint, {true, false, SyncTransportKind::bluetooth}}});
    for (std::int64_t sent = 1; sent <= 3; ++sent) {
        media->set(MediaSyncProgress{.bytesSent = sent * 1024 * 1024, .bytesToSend = 4 * 1024 * 1024}, laptopPrint);
    }
    // Lets updates put off to the event loop run while the button is still held down, so a rebuild
    // would show in the check that follows.
    WidgetDriver::pump();
    ASSERT_TRUE(remove) << "the Remove button was made anew";
    QTest::mouseRelease(remove, Qt::LeftButton);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(asked, std::vector<std::string>{"Remove \"Laptop\"?"});

    // The very same widgets, not new ones that look alike; this is what keeps the open state and
    // the focus.
    EXPECT_EQ(screen.card(laptopPrint), card.data());
    EXPECT_EQ(screen.card(phonePrint), other.data());
    EXPECT_TRUE(card->isExpanded());
    EXPECT_FALSE(other->isExpanded());
    EXPECT_TRUE(remove->hasFocus());
    EXPECT_EQ(screen.cards(), (std::vector<std::pair<QString, QString>>{{"Laptop", QStringLiteral("Syncing over Wi-Fi\u2026")},
                                                                        {"Phone", "In sync over Bluetooth"}}));
    // The ticks went 1, 2 and 3 MB of 4, so the card must hold the last.
    EXPECT_EQ(card->look().transfer->bytesSent, 3 * 1024 * 1024);

    // The keyboard's press lands too, after another report.
    links->set({{laptopPrint, {true, false, SyncTransportKind::wifi}}});
    WidgetDriver::pump();
    ASSERT_TRUE(remove);
    EXPECT_TRUE(remove->hasFocus());
    QTest::keyClick(remove, Qt::Key_Space);
    // The mouse click asked once, so a second question proves that Space reached the button after
    // the new report.
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return asked.size() == 2; }));
    EXPECT_TRUE(card->isExpanded());
}

}  // namespace
}  // namespace ostrel::test
