// A sheet that shows a secret stays off the screen while the window is not in front: it
// lies inside the window, under the privacy cover, as every sheet of the program does.

#include "application/core/async/detach.h"
#include "application/shared/sheet_host.h"
#include "application/shell/lifecycle/privacy_screen.h"
#include "application/router/route_paths.h"
#include "tests/application/features/vault/vault_screen_fixture.h"
#include "tests/support/qt/screenshot.h"

#include "application/app/providers/profiles_providers.h"
#include "application/features/profiles/controller/profile_drops.h"
#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/view/profile_tabs_bar.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/add_to_profile.h"
#include "application/features/vault/view/sync_button.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/router/page_navigator.h"
#include "application/services/sync_indicator.h"
#include "application/shared/dialog_sheet.h"
#include "tests/support/qt/fake_clock.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <functional>

namespace ostrel::sheet_cover_test {

using test::runTask;
using test::saveScreenshot;
using test::WidgetDriver;

// Each test opens the vault screen at its own size.
class SheetCoverTest : public test::VaultScreenFixture {
protected:
    SheetCoverTest() : VaultScreenFixture(std::nullopt) {}
};

// The share of pixels that differ between two pictures of one size.
double differing(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    if (left.size() != right.size()) return 1.0;
    qint64 count = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) count += left.pixel(x, y) != right.pixel(x, y);
    }
    return double(count) / (double(left.width()) * left.height());
}

TEST_F(SheetCoverTest, ASheetHoldingASecretIsHiddenByThePrivacyCover) {
    ASSERT_TRUE(openVaultScreen(QSize(900, 600)));

    // A password shown in a sheet opened from the vault screen.
    auto* sheet = new Sheet;
    auto* layout = new QVBoxLayout(sheet);
    auto* secret = new QLabel(QStringLiteral("hunter2 · correct horse battery staple"), sheet);
    QFont big = secret->font();
    big.setPointSize(28);
    secret->setFont(big);
    secret->setWordWrap(true);
    layout->addWidget(secret);
    detach(nullptr, showSheet<int>(screen, sheet));
    WidgetDriver::pump(std::chrono::milliseconds(50));
    ASSERT_TRUE(secret->isVisible());
    saveScreenshot(*app, QStringLiteral("shell_sheet_over_vault"));
    const QImage open = app->grab().toImage();

    container.read(appLifecycleProvider)->setState(AppLifecycleState::inactive);
    ASSERT_TRUE(app->privacyScreen()->isCovering());
    saveScreenshot(*app, QStringLiteral("shell_sheet_under_privacy_cover"));
    const QImage covered = app->grab().toImage();

    // What shows is the cover alone, as over an empty window of that size.
    PrivacyShield bare;
    bare.resize(app->size());
    EXPECT_EQ(differing(covered, bare.grab().toImage()), 0.0);
    EXPECT_GT(differing(covered, open), 0.05);

    container.read(appLifecycleProvider)->setState(AppLifecycleState::resumed);
    EXPECT_TRUE(secret->isVisible());
    sheet->dismiss();
}

// A sync engine that never reaches another device: the sync button asks to turn a way on.
class UnreachableSync final : public SyncIndicator {
public:
    SyncStatus status() const override { return {}; }
    bool hasLinkedDevices() const override { return true; }
    void setListener(std::function<void()>) override {}
    QCoro::Task<bool> reachable() override { co_return false; }
    QCoro::Task<> syncNow() override { co_return; }
};

// Every question the vault browser asks (confirmations, the sort and choice dialogs) lies
// under the privacy cover: with the window away, what shows is the cover alone, and no
// window of the program stands outside it. Menus and tooltips close as the cover comes.
TEST_F(SheetCoverTest, EveryQuestionOfTheVaultBrowserIsHiddenByThePrivacyCover) {
    ASSERT_TRUE(openVaultScreen(kWideWindow));
    const std::string bank = create("Bank Login", home(), crypto::NodeType::secret);
    ASSERT_FALSE(bank.empty());
    std::shared_ptr<ProfilesManager> profiles = container.read(profilesManagerProvider);
    runTask(profiles->create("Guest", crypto::PasswordSecret("a long password for the guest"), "star", ""));
    auto* strip = qobject_cast<ProfileTabsBar*>(screen->tabStrip());
    ASSERT_TRUE(strip);
    std::string guest;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        for (ProfileTab* tab : strip->tabs())
            if (tab->profileId()) guest = *tab->profileId();
        return !guest.empty();
    }));
    auto* sync = new SyncButton(std::make_shared<UnreachableSync>(), std::make_shared<test::FakeClock>(), {},
                                screen->navigator()->top());

    struct Question {
        QString title;
        std::function<void()> open;
    };
    const Question questions[] = {
        {QStringLiteral("Delete 1 item?"),
         [&] {
             view()->setFocus();
             view()->setCurrentIndex(model()->index(model()->rowOfNode(bank)));
             QTest::keyClick(view(), Qt::Key_Delete);
         }},
        {QStringLiteral("Sort"), [&] { screen->openSortDialog(); }},
        {SyncButton::kFindTitle, [&] { sync->click(); }},
        {QStringLiteral("Add to Guest"),
         [&] { detach(screen, screenDropQuestions(screen, {})->askIntoProfile(QStringLiteral("Guest"))); }},
        {ShareDepthDialog::kTitle,
         [&] {
             detach(screen, askShareDepth(screen, {PathFolder{"f1", QStringLiteral("Work")}}, QStringLiteral("Guest")));
         }},
        {QStringLiteral("Delete \"Guest\"?"),
         [&] {
             container.read(activeProfileTabProvider)->set(guest);
             strip->deleteProfile();
         }},
    };
    PrivacyShield bare;
    bare.resize(app->size());
    const QImage coverAlone = bare.grab().toImage();
    auto lifecycle = container.read(appLifecycleProvider);
    int shot = 0;
    for (const Question& question : questions) {
        SCOPED_TRACE(question.title.toStdString());
        ++shot;
        question.open();
        DialogSheet* sheet = nullptr;
        ASSERT_TRUE(WidgetDriver::waitUntil([&] {
            sheet = qobject_cast<DialogSheet*>(app->sheets()->topSheet());
            return sheet && sheet->isVisible() && sheet->title() == question.title;
        }));
        WidgetDriver::pump(std::chrono::milliseconds(20));
        const QImage open = app->grab().toImage();

        lifecycle->setState(AppLifecycleState::inactive);
        ASSERT_TRUE(app->privacyScreen()->isCovering());
        saveScreenshot(*app, QStringLiteral("shell_cover_over_question_%1").arg(shot));
        // Nothing of the program shows but the cover, inside the window or beside it.
        EXPECT_EQ(differing(app->grab().toImage(), coverAlone), 0.0);
        EXPECT_GT(differing(open, coverAlone), 0.05);
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window != app.get() && window->isVisible())
                << window->metaObject()->className();

        lifecycle->setState(AppLifecycleState::resumed);
        EXPECT_TRUE(sheet->isVisible());
        sheet->dismiss();
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return app->sheets()->sheetCount() == 0; }));
    }

    // A menu that names the vault's screens, and a tooltip, close as the cover comes.
    QMenu* menu = screen->moreButton()->menu();
    menu->popup(screen->moreButton()->mapToGlobal(QPoint(0, screen->moreButton()->height())));
    QToolTip::showText(screen->mapToGlobal(QPoint(40, 40)), QStringLiteral("Bank Login"), screen);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return menu->isVisible() && QToolTip::isVisible(); }));
    lifecycle->setState(AppLifecycleState::inactive);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(QToolTip::isVisible());
    lifecycle->setState(AppLifecycleState::resumed);
}

}  // namespace ostrel::sheet_cover_test
