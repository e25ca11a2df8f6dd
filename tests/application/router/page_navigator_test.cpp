/*
 * Pushes pages onto a navigator that sits in a vault page and checks how each push ends. A push is
 * a task that is awaited until its page goes, and it then yields either the value given to pop()
 * or an empty result. Pages leave by pop(), by a back gesture, by being closed or deleted, or
 * together with the vault page, and no push may be left waiting in any of these cases. Pages are
 * deleted later rather than at once after a pop, so the tests pump the event loop before they
 * look.
 */
#include "application/router/page_navigator.h"

#include "application/core/async/detach.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::page_navigator_test {

using namespace std::chrono_literals;
using test::WidgetDriver;

// What a push yields: nothing yet (outer empty), or the page's result.
using Result = std::optional<std::optional<std::string>>;
// Constructing in place sets the outer optional even when the value is empty. So
// popped(std::nullopt) means a push that ended without a result, which differs from Result{}, a
// push that is still waiting.
Result popped(std::optional<std::string> value) { return Result(std::in_place, std::move(value)); }

class PageNavigatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        vaultPage = std::make_unique<QWidget>();
        navigator = new PageNavigator(new QLabel(QStringLiteral("My vault")), vaultPage.get());
        navigator->resize(400, 300);
        WidgetDriver::show(*vaultPage, QSize(400, 300));
        vaultPage->activateWindow();
        // Keyboard focus takes effect only in an active window, and the gesture test below sends
        // its keys to a focused field.
        ASSERT_TRUE(QTest::qWaitForWindowActive(vaultPage.get()));
    }

    // Pushes a page with a field on it and keeps what its push yields, once it yields.
    QWidget* pushPage(Result& result) {
        auto* page = new QWidget;
        (new QLineEdit(page))->setObjectName(QStringLiteral("field"));
        // The lambda captures nothing and takes parameters instead, because parameters are copied
        // into the coroutine while captures would die with the lambda when pushPage() returns. The
        // result is still a reference, so the caller's variable must outlive the push.
        auto task = [](PageNavigator* navigator, QWidget* page,
                       Result& result) -> QCoro::Task<> {
            QCoro::Task<std::optional<std::string>> push = navigator->push<std::string>(page);
            // Assigning the page's optional sets the outer one, even if the page gave no value.
            result = co_await std::move(push);
        };
        detach(nullptr, task(navigator, page, result));
        return page;
    }

    std::unique_ptr<QWidget> vaultPage;
    // Belongs to the vault page and is deleted with it, so it must not be used once vaultPage is
    // reset.
    PageNavigator* navigator = nullptr;
};

TEST_F(PageNavigatorTest, APushedPageIsAwaitedUntilItIsPoppedWithAResult) {
    Result result;
    QPointer<QWidget> page = pushPage(result);
    EXPECT_EQ(navigator->top(), page);
    // The depth counts pushed pages only, not the root, so one push gives 1.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(PageNavigator::of(page->findChild<QLineEdit*>()), navigator);

    PageNavigator::of(page)->pop(std::string("Shopping"));
    WidgetDriver::pump(1ms);  // and what was deleted later
    EXPECT_EQ(result, popped("Shopping"));
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_FALSE(page);  // deleted once popped
    navigator->pop();    // nothing above the root: nothing happens
    EXPECT_EQ(navigator->depth(), 0);
}

TEST_F(PageNavigatorTest, GoingBackPopsWithoutAResultUnlessThePageRefuses) {
    // Keys and clicks go to the field inside the page, which sees them first, as happens for a
    // user who is typing. The navigator has to act on them all the same.
    struct Gesture {
        const char* name;
        std::function<void(QWidget* page)> go;
    };
    const std::vector<Gesture> gestures{
        {"Esc", [](QWidget* page) { QTest::keyClick(page->findChild<QLineEdit*>(), Qt::Key_Escape); }},
        {"Alt+Left", [](QWidget* page) { QTest::keyClick(page->findChild<QLineEdit*>(), Qt::Key_Left, Qt::AltModifier); }},
        {"mouse back button",
         [](QWidget* page) { QTest::mouseClick(page->findChild<QLineEdit*>(), Qt::BackButton); }},
        {"back()", [this](QWidget*) { navigator->back(); }},
    };
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        for (const bool refuse : {true, false}) {
            Result result;
            QPointer<QWidget> page = pushPage(result);
            page->findChild<QLineEdit*>()->setFocus();
            int asked = 0;
            // The veto returns true to let the page go and false to keep it. It refers to
            // variables of this round, so the page must be gone before the round ends, which both
            // branches below make sure of.
            navigator->setBackVeto(page, [&] {
                ++asked;
                return !refuse;  // in selection mode a page leaves the mode instead
            });
            gesture.go(page);
            WidgetDriver::pump(1ms);
            // One gesture must ask exactly once; being handled at two levels of the widget tree
            // would ask twice.
            EXPECT_EQ(asked, 1);
            if (refuse) {
                EXPECT_EQ(navigator->top(), page);
                EXPECT_FALSE(result.has_value());
                // A plain pop() goes through although the veto still refuses. The next round
                // relies on this, since it expects a depth of 0 after its own page has gone.
                navigator->pop();
                WidgetDriver::pump(1ms);
            } else {
                EXPECT_EQ(navigator->depth(), 0);
                EXPECT_EQ(result, popped(std::nullopt));
                EXPECT_FALSE(page);
            }
        }
    }
}

TEST_F(PageNavigatorTest, APageThatGoesOnItsOwnEndsItsPush) {
    Result lowerResult;
    Result upperResult;
    QPointer<QWidget> lower = pushPage(lowerResult);
    QPointer<QWidget> upper = pushPage(upperResult);

    delete lower.data();  // deleted from under the page above it
    WidgetDriver::pump(1ms);
    EXPECT_EQ(lowerResult, popped(std::nullopt));
    // Two pages were pushed, so losing the lower one leaves 1, and the upper page stays on top
    // with its push still waiting.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(navigator->top(), upper);

    // Without this attribute close() would only hide the page and not delete it.
    upper->setAttribute(Qt::WA_DeleteOnClose);
    upper->close();
    WidgetDriver::pump(1ms);
    EXPECT_FALSE(upper);
    EXPECT_EQ(upperResult, popped(std::nullopt));
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_FALSE(navigator->back());  // nothing left above the root
}

TEST_F(PageNavigatorTest, EverythingGoesWithTheVaultPage) {
    Result first;
    Result second;
    QPointer<QWidget> lower = pushPage(first);
    QPointer<QWidget> upper = pushPage(second);
    // The plain member pointer would dangle after the reset, while a QPointer turns null when its
    // object is deleted.
    QPointer<PageNavigator> held = navigator;
    // A task of the lower page that carries on after its push would touch a deleted page.
    bool carriedOn = false;
    auto onLower = [](QWidget* page, PageNavigator* navigator, bool& carriedOn) -> QCoro::Task<> {
        QCoro::Task<std::optional<int>> push = navigator->push<int>(new QWidget);
        // The wait is tied to the lower page. The inner push ends when the navigator goes, but by
        // then the page is dead, so the line after this one must not run.
        co_await whileAlive(page, std::move(push));
        carriedOn = true;
    };
    detach(lower, onLower(lower, navigator, carriedOn));

    vaultPage.reset();  // the vault locks: the router deletes the vault page
    EXPECT_FALSE(held);
    EXPECT_FALSE(lower);
    EXPECT_FALSE(upper);
    // Gives the waiting tasks a chance to resume. Only then do the empty results, and the flag
    // that stayed false, mean anything.
    WidgetDriver::pump();
    EXPECT_EQ(first, popped(std::nullopt));
    EXPECT_EQ(second, popped(std::nullopt));
    EXPECT_FALSE(carriedOn);
}

}  // namespace ostrel::page_navigator_test
