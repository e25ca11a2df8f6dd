// The vault's list worked by the keyboard alone in the whole program's window at 1280 by
// 720, with more secrets than fit: wherever the keys move the current row, the list
// scrolls to keep it in view, and after an unlock the keyboard's row is marked at once.
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/router/lock.h"
#include "application/shell/session/session.h"
#include "tests/application/features/vault/vault_screen_fixture.h"

#include <QApplication>
#include <QScrollBar>

namespace ostrel::test {
namespace {

class VaultKeyboardScrollTest : public VaultScreenFixture {
protected:
    // `count` secrets in the home folder, listed; the 30 by default run well past the
    // window's bottom.
    void fill(int count = 30) {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("Secret %1").arg(i, 2, 10, QLatin1Char('0'));
            create(name.toStdString(), home(), crypto::NodeType::secret);
        }
        ASSERT_TRUE(WidgetDriver::waitUntil([&] { return model()->rowCount() >= count; }));
    }

    // The current row's own line lies whole inside the list's visible part.
    ::testing::AssertionResult currentShows() const {
        const QModelIndex current = view()->currentIndex();
        if (!current.isValid()) return ::testing::AssertionFailure() << "no current row";
        const QRect row = view()->visualRect(current);
        const QRect line(row.topLeft(), QSize(row.width(), std::min(row.height(), 56)));
        if (!view()->viewport()->rect().contains(line))
            return ::testing::AssertionFailure() << "row " << current.row() << " at " << row.top() << ".."
                                                 << row.bottom() << ", list 0.." << view()->viewport()->height();
        return ::testing::AssertionSuccess();
    }

    // The rows of the list as drawn now.
    QImage drawn() const { return view()->viewport()->grab().toImage(); }
};

TEST_F(VaultKeyboardScrollTest, TheListFollowsTheKeyboardsRow) {
    fill();
    ASSERT_GT(view()->verticalScrollBar()->maximum(), 0);
    view()->setFocus(Qt::OtherFocusReason);
    WidgetDriver::pump();
    struct Step {
        Qt::Key key;
        const char* what;
    };
    // From the top: each key moves the current row somewhere else, and the list follows.
    for (const Step& step : {Step{Qt::Key_End, "End"}, Step{Qt::Key_Home, "Home"}, Step{Qt::Key_PageDown, "Page Down"},
                             Step{Qt::Key_PageDown, "Page Down again"}, Step{Qt::Key_End, "End"},
                             Step{Qt::Key_PageUp, "Page Up"}, Step{Qt::Key_Home, "Home"}, Step{Qt::Key_Up, "Up"}}) {
        const int before = view()->currentIndex().row();
        key(view(), step.key);
        EXPECT_TRUE(currentShows()) << step.what << " from row " << before;
    }
    key(view(), Qt::Key_End);
    EXPECT_EQ(view()->currentIndex().row(), model()->rowCount() - 1);
    EXPECT_EQ(view()->verticalScrollBar()->value(), view()->verticalScrollBar()->maximum());

    // Down past the window's bottom a row at a time.
    key(view(), Qt::Key_Home);
    for (int i = 0; i < 20; ++i) key(view(), Qt::Key_Down);
    EXPECT_TRUE(currentShows());
    EXPECT_GT(view()->verticalScrollBar()->value(), 0);

    // End and Enter open the last secret where it can be seen.
    key(view(), Qt::Key_End);
    const QModelIndex last = view()->currentIndex();
    const std::string name = last.data(Qt::AccessibleTextRole).toString().toStdString();
    key(view(), Qt::Key_Return);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        const auto row = rowNamed(name);
        return row && row->expanded;
    })) << name;
    EXPECT_TRUE(currentShows());
}

// After an unlock the keyboard is on the list, on its first row, and that row shows it:
// the row looks different from how it looks with the keyboard elsewhere.
TEST_F(VaultKeyboardScrollTest, AfterAnUnlockTheCurrentRowShowsTheFocus) {
    fill(5);
    container.read(sessionProvider)->close();
    container.read(lockProvider)->lock(false, QStringLiteral("Locked"));
    ASSERT_TRUE(settlesOn(RoutePaths::kUnlock));
    unlock();
    ASSERT_TRUE(settlesOn(RoutePaths::kVault));
    screen = vaultScreen();
    ASSERT_NE(screen, nullptr);
    tree = container.read(vaultTreeProvider);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !tree->state().loading() && model()->rowCount() >= 5; }));
    const QWidget* focused = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        focused = QApplication::focusWidget();
        return view()->hasFocus() && view()->currentIndex().isValid();
    })) << "focus on " << (focused ? focused->metaObject()->className() : "none") << ", current row "
        << view()->currentIndex().row();
    WidgetDriver::pump();
    EXPECT_TRUE(currentShows());
    const QRect row = view()->visualRect(view()->currentIndex());
    const QImage marked = drawn().copy(row);
    screen->addButton()->setFocus(Qt::OtherFocusReason);
    WidgetDriver::pump();
    EXPECT_NE(drawn().copy(row), marked);
}

}  // namespace
}  // namespace ostrel::test
