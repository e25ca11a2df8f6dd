// The vault screen of the whole program at 1280 by 720, reached as a person reaches it:
// by pointer and wheel through the window, by Tab alone, and through the accessibility
// tree a screen reader reads. An opened secret with many fields runs past the bottom of
// the list, where the floating "Add item" button stands.
#include "application/app/providers/providers.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/features/settings/view/settings_screen.h"
#include "application/features/vault/view/vault_app_bar.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/router/page_navigator.h"
#include "application/shared/toggle_switch.h"
#include "application/shell/settings/settings.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/vault/vault_screen_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QtTest/qtestspontaneevent.h>

namespace ostrel::vault_reach_test {

using namespace std::chrono_literals;
using domain::KeyTypes;
using domain::SecretField;
using test::runTask;
using test::WidgetDriver;

class VaultReachTest : public test::VaultScreenFixture {
protected:
    // A secret in the home folder with a description and `count` text fields: opened, its
    // details reach well past the bottom of a 720-pixel window.
    std::string tallSecret(const std::string& name, int count) {
        const std::string id = create(name, home(), crypto::NodeType::secret);
        std::vector<SecretField> fields;
        for (int i = 0; i < count; ++i) {
            fields.emplace_back("f" + std::to_string(i), KeyTypes::byId("other"), "value " + std::to_string(i),
                                "Note " + std::to_string(i));
        }
        runTask(tree->edits().updateSecret(id, home(), name, "Scans for the border", std::move(fields)));
        return id;
    }

    // Opens the secret's row and waits for its details, with their actions, to show.
    QWidget* openDetails(const std::string& id) {
        const auto row = [&] {
            for (const TreeRow& r : tree->state().rows())
                if (r.ref.id == id) return std::optional<TreeRow>(r);
            return std::optional<TreeRow>();
        };
        if (!row()) return nullptr;
        if (!row()->expanded) runTask(tree->toggle(*row()));
        QWidget* details = nullptr;
        WidgetDriver::waitUntil([&] {
            details = screen->treeList()->detailsOf(home(), id);
            return details && details->isVisible() && WidgetDriver::button(details, QStringLiteral("Edit"));
        });
        WidgetDriver::pump(50ms);
        return details;
    }

    // Where a widget lies in its window.
    static QRect inWindow(const QWidget* widget) {
        return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    }

    // A click where a person would click: at that point of the window, on whatever lies on
    // top there.
    static void clickAt(const QWidget* widget, QPoint local) {
        QWindow* window = widget->window()->windowHandle();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, widget->mapTo(widget->window(), local));
        WidgetDriver::pump();
    }

    // One notch of the wheel (down for a negative `notches`) over that point of the window.
    static void wheelAt(const QWidget* widget, QPoint local, int notches) {
        QWidget* top = widget->window();
        const QPoint at = widget->mapTo(top, local);
        QWheelEvent wheel(at, top->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As the platform delivers it: spontaneous, which sendEvent would clear.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(top->windowHandle(), &wheel);
        WidgetDriver::pump();
    }

    // Presses Tab once where the keyboard is, and answers where it went.
    static QWidget* tab() {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : QApplication::activeWindow(), Qt::Key_Tab);
        WidgetDriver::pump();
        return QApplication::focusWidget();
    }
};

// However far the list is scrolled, none of it lies under "Add item": the opened secret's
// last actions take the click meant for them.
TEST_F(VaultReachTest, NothingOfTheListLiesUnderTheAddButton) {
    const std::string id = tallSecret("Travel documents", 14);
    QWidget* details = openDetails(id);
    ASSERT_NE(details, nullptr);
    QPushButton* add = screen->addButton();
    ASSERT_TRUE(add->isVisible());
    QScrollBar* bar = view()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        WidgetDriver::pump();
        EXPECT_FALSE(inWindow(view()->viewport()).intersects(inWindow(add))) << "scrolled to " << value;
    }
    // At the end the secret's actions show; Edit, clicked there, opens the editor.
    QAbstractButton* edit = WidgetDriver::button(details, QStringLiteral("Edit"));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(inWindow(view()->viewport()).contains(inWindow(edit)));
    clickAt(edit, edit->rect().center());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return qobject_cast<SecretEditor*>(screen->navigator()->top()); }));
}

// The wheel over an opened secret scrolls the list; a click on the secret's own
// background neither closes its row nor picks another.
TEST_F(VaultReachTest, TheWheelScrollsTheListOverAnOpenedSecret) {
    const std::string id = tallSecret("Travel documents", 14);
    QWidget* details = openDetails(id);
    ASSERT_NE(details, nullptr);
    QScrollBar* bar = view()->verticalScrollBar();
    bar->setValue(0);
    WidgetDriver::pump();
    QLabel* description = nullptr;
    for (QLabel* label : details->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Scans for the border")) description = label;
    ASSERT_NE(description, nullptr);
    ASSERT_TRUE(inWindow(view()->viewport()).contains(inWindow(description)));

    wheelAt(description, description->rect().center(), -3);
    EXPECT_GT(bar->value(), 0);

    const QModelIndex current = view()->currentIndex();
    const int before = bar->value();
    clickAt(details, QPoint(2, 2));
    clickAt(description, description->rect().center());
    WidgetDriver::pump(20ms);
    EXPECT_EQ(screen->treeList()->detailsOf(home(), id), details);
    EXPECT_EQ(view()->currentIndex(), current);
    EXPECT_EQ(bar->value(), before);
}

// Every name a screen reader reaches under `node`, the node's own included.
QStringList namesUnder(QAccessibleInterface* node, int depth = 0) {
    QStringList names;
    if (!node || depth > 40) return names;
    names << node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i) names << namesUnder(node->child(i), depth + 1);
    return names;
}

// An opened secret is read out inside its row: its fields and its actions, each reached
// from the list; a row's Press opens a folder as Enter does.
TEST_F(VaultReachTest, AnOpenedSecretIsInTheAccessibilityTree) {
    const std::string folder = create("Work", home(), crypto::NodeType::folder);
    const std::string id = tallSecret("Bank", 2);
    QWidget* details = openDetails(id);
    ASSERT_NE(details, nullptr);

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), model()->rowCount());
    QAccessibleInterface* secret = list->child(rowOf(id));
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->role(), QAccessible::ListItem);
    EXPECT_EQ(secret->text(QAccessible::Name), QStringLiteral("Bank"));
    EXPECT_TRUE(secret->state().expanded);
    EXPECT_EQ(secret->parent(), list);
    EXPECT_EQ(list->indexOfChild(secret), rowOf(id));
    ASSERT_EQ(secret->childCount(), 1);
    QAccessibleInterface* shown = secret->child(0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->object(), details);
    EXPECT_EQ(shown->parent(), secret);
    const QStringList names = namesUnder(shown);
    for (const QString& expected : {QStringLiteral("Note 0"), QStringLiteral("Note 1"), QStringLiteral("Delete"),
                                    QStringLiteral("History"), QStringLiteral("Edit")}) {
        EXPECT_TRUE(names.contains(expected)) << expected.toStdString() << " in " << names.join(", ").toStdString();
    }
    // The row under a point of the list is the row drawn there.
    const QRect box = view()->visualRect(model()->index(rowOf(id)));
    const QPoint global = view()->viewport()->mapToGlobal(box.topLeft() + QPoint(20, 10));
    EXPECT_EQ(list->childAt(global.x(), global.y()), secret);

    QAccessibleInterface* work = list->child(rowOf(folder));
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->childCount(), 0);
    EXPECT_FALSE(work->state().expanded);
    ASSERT_NE(work->actionInterface(), nullptr);
    work->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        const auto row = rowNamed("Work");
        return row && row->expanded;
    }));
}

// A switch turned by an assistive tool's Toggle action is stored, and stays turned.
TEST_F(VaultReachTest, ASettingsSwitchToggledThroughAccessibilityIsSaved) {
    for (QAction* action : screen->moreButton()->menu()->actions())
        if (action->text() == QStringLiteral("Preferences")) action->trigger();
    SettingsScreen* settings = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return (settings = qobject_cast<SettingsScreen*>(screen->navigator()->top())) != nullptr; }));
    ToggleSwitch* splash = nullptr;
    ASSERT_TRUE(WidgetDriver::waitUntil([&] {
        for (ToggleSwitch* toggle : settings->findChildren<ToggleSwitch*>())
            if (toggle->accessibleName() == QStringLiteral("Opening animation")) splash = toggle;
        return splash != nullptr;
    }));
    const std::shared_ptr<Settings> held = container.read(settingsProvider);
    const bool was = held->valueOrDefaults().splashEnabled;
    ASSERT_EQ(splash->isChecked(), was);

    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(splash);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Opening animation"));
    ASSERT_NE(reader->actionInterface(), nullptr);
    ASSERT_TRUE(reader->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    reader->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return held->valueOrDefaults().splashEnabled != was; }));
    WidgetDriver::pump(50ms);
    EXPECT_EQ(splash->isChecked(), !was);
    EXPECT_EQ(bool(reader->state().checked), !was);
}

// Tab goes round the screen as it reads: the top bar, the list (and what an opened secret
// shows in it), "Add item", then the bar at the bottom; the first Tab shows where it went.
TEST_F(VaultReachTest, TabFollowsTheScreen) {
    create("Work", home(), crypto::NodeType::folder);
    const std::string id = tallSecret("Bank", 1);
    ASSERT_GE(rowOf(id), 0);
    view()->setFocus(Qt::OtherFocusReason);
    WidgetDriver::pump();

    // The first Tab lands on a control that shows it has the keyboard: "Add item", not a
    // bar's scroll area, which draws nothing.
    QWidget* first = tab();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, screen->addButton()) << first->metaObject()->className();
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->window()->testAttribute(Qt::WA_KeyboardFocusChange));

    QWidget* details = openDetails(id);
    ASSERT_NE(details, nullptr);

    // Once round, from the list back to it.
    view()->setFocus(Qt::OtherFocusReason);
    QList<QWidget*> round;
    for (int i = 0; i < 60; ++i) {
        QWidget* now = tab();
        ASSERT_NE(now, nullptr);
        if (now == view()) break;
        round << now;
    }
    ASSERT_FALSE(round.isEmpty());
    const auto where = [&](auto&& belongs) {
        QList<int> at;
        for (int i = 0; i < round.size(); ++i)
            if (belongs(round[i])) at << i;
        return at;
    };
    const QList<int> inDetails = where([&](QWidget* w) { return details->isAncestorOf(w); });
    const QList<int> addButton = where([&](QWidget* w) { return w == screen->addButton(); });
    QWidget* bottom = screen->tabStrip();
    const QList<int> inBottom = where([&](QWidget* w) { return bottom && bottom->isAncestorOf(w); });
    const QList<int> inTop = where([&](QWidget* w) { return screen->findChild<VaultAppBar*>()->isAncestorOf(w); });
    ASSERT_FALSE(inDetails.isEmpty());
    ASSERT_EQ(addButton.size(), 1);
    ASSERT_FALSE(inTop.isEmpty());
    // After the list: its opened secret, then "Add item", then the bottom bar, then round
    // to the top bar, which leads back to the list.
    EXPECT_EQ(inDetails.front(), 0);
    EXPECT_GT(addButton.front(), inDetails.back());
    if (!inBottom.isEmpty()) {
        EXPECT_GT(inBottom.front(), addButton.front());
        EXPECT_GT(inTop.front(), inBottom.back());
    } else {
        EXPECT_GT(inTop.front(), addButton.front());
    }
    EXPECT_EQ(inTop.back(), round.size() - 1);
}

}  // namespace ostrel::vault_reach_test
