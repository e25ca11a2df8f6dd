/*
 * Drives a router over a shared Lock and checks which page it shows. A test changes the lock,
 * calls the splash hand-off or asks for a location, then reads the router's location and current
 * page at once. Only the fade needs the event loop, so tests wait for settled() before they judge
 * its end. The later tests replace the label pages with a cover that counts its paints, to see how
 * often a page is drawn while it fades in.
 */
#include "application/router/ostrel_router.h"

#include "application/router/lock_redirect.h"
#include "application/router/route_paths.h"
#include "application/theme/loading_mark.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel::router_test {

using test::WidgetDriver;

// Holds the lock and the build counts that the router's page builders write to. The builders
// capture the fixture, so a router must not outlive it; each test keeps its router in a local
// variable.
class OstrelRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        lock = std::make_shared<Lock>();
    }

    std::vector<RouteSpec> routes() {
        std::vector<RouteSpec> specs;
        for (const QString& location : {RoutePaths::kSplash, RoutePaths::kSetup, RoutePaths::kUnlock,
                                        RoutePaths::kVault, RoutePaths::kRemoved}) {
            // The builder runs later, when the router needs the page, so it captures the location
            // by value: the loop variable refers to a list that is gone by then. The last field is
            // false for the splash alone.
            specs.push_back({location,
                             [this, location](OstrelRouter&) {
                                 ++built[location];
                                 return new QLabel(location);
                             },
                             location != RoutePaths::kSplash});
        }
        return specs;
    }

    // The check is left empty by the tests that drive the lock themselves. They never call
    // splashHandOff(), which is what needs it.
    std::unique_ptr<OstrelRouter> makeRouter(OstrelRouter::VaultExistsCheck check = {}) {
        auto router = std::make_unique<OstrelRouter>(lock, routes(), std::move(check));
        router->view()->resize(400, 300);
        router->view()->show();
        return router;
    }

    // Gives the path the current page was built for, since each label carries its own location as
    // text. With no page, or one that is not a label, the cast gives null and the result is an
    // empty string.
    static QString shown(OstrelRouter& router) {
        auto* label = qobject_cast<QLabel*>(router.currentPage());
        return label ? label->text() : QString();
    }

    // Both halves are needed: the fade has to be over, and the outgoing page has to have left the
    // stack, so that only the current page remains in it.
    static bool settled(OstrelRouter& router) { return !router.isTransitioning() && router.view()->count() == 1; }

    std::shared_ptr<Lock> lock;
    // Counts how often each location's page was built. Reading a location that was never built
    // inserts it with 0, so tests can compare without a lookup first.
    std::map<QString, int> built;
};

// QCoro tasks start running when called, and these never suspend, so the answer is ready as soon
// as the router awaits it. That lets the tests read the lock right after the hand-off.
QCoro::Task<bool> vaultPresent() { co_return true; }
QCoro::Task<bool> vaultAbsent() { co_return false; }
QCoro::Task<bool> vaultUnreadable() {
    throw std::runtime_error("database is newer than this program");
    // Never reached, but it makes the function a coroutine. The exception is then kept in the task
    // and thrown where the task is awaited; without this line the call itself would throw before
    // there was a task.
    co_return false;
}

TEST_F(OstrelRouterTest, StartsOnTheSplashAndTheHandOffResolvesTheState) {
    struct Row {
        OstrelRouter::VaultExistsCheck check;
        QString location;
        VaultLockState state;
    };
    const std::vector<Row> table{
        {vaultPresent, RoutePaths::kUnlock, VaultLocked{std::nullopt, true}},
        {vaultAbsent, RoutePaths::kSetup, VaultNeedsSetup{}},
    };
    for (const Row& row : table) {
        // Each row needs a lock that is still starting, because the row before has already
        // resolved its own. The new lock has to be in place before makeRouter(), which passes it
        // on.
        lock = std::make_shared<Lock>();
        auto router = makeRouter(row.check);
        EXPECT_EQ(router->location(), RoutePaths::kSplash);
        EXPECT_EQ(shown(*router), RoutePaths::kSplash);

        router->splashHandOff()();
        // State and location are read with no turn of the event loop after the hand-off. Only the
        // page's fade is waited for below.
        EXPECT_EQ(lock->state(), row.state);
        EXPECT_EQ(router->location(), row.location);
        EXPECT_TRUE(WidgetDriver::waitUntil([&] { return settled(*router); }));
        EXPECT_EQ(shown(*router), row.location);
    }
}

TEST_F(OstrelRouterTest, AFailedVaultCheckIsReportedAndLeavesTheSplash) {
    auto router = makeRouter(vaultUnreadable);
    QString failure;
    // A connection to a lambda without a context object runs inside the emit, so the message is
    // already stored when the hand-off returns.
    QObject::connect(router.get(), &OstrelRouter::handOffFailed, [&](const QString& message) { failure = message; });
    router->splashHandOff()();
    EXPECT_EQ(failure, QStringLiteral("database is newer than this program"));
    // A failed check must not be taken for an absent vault: the lock stays in its starting state,
    // and setup is not offered for a vault that could not be read.
    EXPECT_EQ(lock->state(), VaultLockState(VaultStarting{}));
    EXPECT_EQ(router->location(), RoutePaths::kSplash);
}

TEST_F(OstrelRouterTest, RapidChangesEndOnTheLatestStatesRoute) {
    auto router = makeRouter();
    lock->resolved(true);
    lock->unlocked();
    WidgetDriver::pump(std::chrono::milliseconds(100));  // mid-fade
    // These four changes follow each other without the event loop running, while the fade begun
    // above is still under way. The last one leads to setup, so the pages of the routes in between
    // must not come out on top.
    lock->lock(false, LockReasons::kLockNow);
    lock->unlocked();
    lock->removed();
    lock->acknowledgeRemoval();
    EXPECT_EQ(router->location(), RoutePaths::kSetup);
    // The current page is already the latest one before any fade has ended. The same check after
    // the wait proves that no overtaken fade puts its own page back when it finishes.
    EXPECT_EQ(shown(*router), RoutePaths::kSetup);
    EXPECT_TRUE(WidgetDriver::waitUntil([&] { return settled(*router); }));
    EXPECT_EQ(shown(*router), RoutePaths::kSetup);
    // The router's idea of the current page and the stack's visible widget are kept separately, so
    // they are compared once everything is at rest.
    EXPECT_EQ(router->view()->currentWidget(), router->currentPage());
    EXPECT_EQ(router->refreshValue(), VaultLockState(VaultNeedsSetup{}));
}

TEST_F(OstrelRouterTest, StatesThatKeepTheLocationMakeNoTransition) {
    auto router = makeRouter();
    lock->removed();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settled(*router); }));
    QWidget* removedPage = router->currentPage();
    int transitions = 0;
    // Connected only after the removed page has settled, so the move from the splash to that page
    // is not counted.
    QObject::connect(router.get(), &OstrelRouter::locationChanged, [&] { ++transitions; });

    lock->removed();   // the same state again
    lock->unlocked();  // an unlocked vault does not leave the removed screen
    EXPECT_EQ(router->currentPage(), removedPage);
    EXPECT_EQ(transitions, 0);
    // The page pointer alone could match by chance if a page were deleted and another built at the
    // same address; the build count rules that out.
    EXPECT_EQ(built[RoutePaths::kRemoved], 1);

    lock->acknowledgeRemoval();
    lock->unlocked();
    lock->unlocked();  // at the vault it stays
    EXPECT_EQ(router->location(), RoutePaths::kVault);
    // Acknowledging the removal leads to setup, which is one change, and the first unlock leads to
    // the vault, which is the second. The repeated unlock adds none.
    EXPECT_EQ(transitions, 2);
}

TEST_F(OstrelRouterTest, NavigationByLocationIsRedirectedToTheLockStatesRoute) {
    auto router = makeRouter();
    lock->lock(false, LockReasons::kLockNow);
    router->go(RoutePaths::kVault);
    EXPECT_EQ(router->location(), RoutePaths::kUnlock);
    // The redirect is decided before any page is built, so the vault page never exists while the
    // vault is locked, not even for a moment.
    EXPECT_EQ(built[RoutePaths::kVault], 0);
}

TEST_F(OstrelRouterTest, AFadingPageIsTranslucentThenDrawnPlainly) {
    auto router = makeRouter();
    lock->resolved(false);
    // During a fade currentPage() is already the incoming page, so the pointer stays valid after
    // the fade and can be checked again below.
    auto* incoming = router->currentPage();
    ASSERT_NE(incoming->graphicsEffect(), nullptr);
    EXPECT_TRUE(router->isTransitioning());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settled(*router); }));
    // Qt paints a widget through its graphics effect at every repaint for as long as the effect is
    // set, so it has to be taken off when the fade ends.
    EXPECT_EQ(incoming->graphicsEffect(), nullptr);
}

}  // namespace ostrel::router_test

namespace ostrel::router_test {
namespace {

// Covers its page as a screen's backdrop does: opaque, and as large as the page.
class OpaqueCover : public QWidget {
public:
    // The attribute promises Qt that paintEvent() fills every pixel, so Qt need not paint what
    // lies beneath the cover. The fillRect() over the whole rect keeps that promise.
    explicit OpaqueCover(int& paints) : m_paints(paints) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        ++m_paints;
        QPainter(this).fillRect(rect(), Qt::darkCyan);
    }

private:
    // Refers to a counter in the test, which must outlive the cover. Both tests declare their
    // counter before the router, so it is destroyed after it.
    int& m_paints;
};

}  // namespace

TEST_F(OstrelRouterTest, APageUnderAnOpaqueCoverIsDrawnAtEveryFrameOfItsFade) {
    std::map<QString, int> paints;
    std::vector<RouteSpec> specs;
    for (const QString& location : {RoutePaths::kSplash, RoutePaths::kSetup}) {
        specs.push_back({location,
                         [&paints, location](OstrelRouter&) {
                             auto* page = new QWidget;
                             auto* layout = new QVBoxLayout(page);
                             layout->setContentsMargins(0, 0, 0, 0);
                             // The subscript creates the entry at 0 if needed. References into a
                             // std::map stay valid when other entries are added, so each cover can
                             // keep its own.
                             layout->addWidget(new OpaqueCover(paints[location]));
                             return page;
                         },
                         location != RoutePaths::kSplash});
    }
    OstrelRouter router(lock, std::move(specs), vaultAbsent);
    router.view()->resize(400, 300);
    router.view()->show();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settled(router); }));
    // The first showing may still cause paints after the router has settled. They are let through
    // here so that they do not count towards the fade.
    WidgetDriver::pump(std::chrono::milliseconds(50));
    // Counted from here; the entries stay, since each cover holds a reference to its own.
    for (auto& [location, count] : paints) count = 0;

    router.splashHandOff()();  // the setup screen fades in over the splash
    ASSERT_EQ(router.location(), RoutePaths::kSetup);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settled(router); }));

    // A fade of 360 ms at the screen's frame rate: with only the page itself marked for
    // repainting, its cover hid the change and the page showed at the end, at once.
    EXPECT_GE(paints[RoutePaths::kSetup], 6);
}

// A page whose content is still loading fades in as it stood at its first frame (its data
// has not changed), and the moment the content is in, the fade's next frame shows it.
TEST_F(OstrelRouterTest, APageStillLoadingFadesInAsItStoodAndShowsItsContentTheFrameItIsIn) {
    int paints = 0;
    // Null until the router builds the setup page, which happens in the hand-off. It may be used
    // only after that.
    LoadingMark* mark = nullptr;
    std::vector<RouteSpec> specs{
        {RoutePaths::kSplash, [](OstrelRouter&) { return new QWidget; }, false},
        {RoutePaths::kSetup,
         [&](OstrelRouter&) {
             auto* page = new QWidget;
             auto* layout = new QVBoxLayout(page);
             layout->setContentsMargins(0, 0, 0, 0);
             layout->addWidget(new OpaqueCover(paints));
             mark = new LoadingMark(page);
             mark->setLoading(true);
             return page;
         }},
    };
    OstrelRouter router(lock, std::move(specs), vaultAbsent);
    router.view()->resize(400, 300);
    router.view()->show();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return settled(router); }));

    router.splashHandOff()();
    ASSERT_EQ(router.location(), RoutePaths::kSetup);
    // A third of the fade: drawn once for its picture, not at each of its frames.
    WidgetDriver::pump(std::chrono::milliseconds(120));
    ASSERT_TRUE(router.isTransitioning());
    EXPECT_LE(paints, 1);

    // Later paints are measured against this count, because the page may have been drawn once or
    // not at all so far.
    const int before = paints;
    mark->setLoading(false);
    bool drawnWhileFading = false;
    // Ends at the first new paint or when the router settles, whichever comes first. The paint is
    // looked at first and the transition read at that moment, so a page drawn only after its fade
    // leaves the flag false.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        if (paints > before) {
            drawnWhileFading = router.isTransitioning();
            return true;
        }
        return settled(router);
    }));
    EXPECT_TRUE(drawnWhileFading);
}

}  // namespace ostrel::router_test
