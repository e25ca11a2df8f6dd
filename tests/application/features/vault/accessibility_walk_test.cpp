// What a screen reader meets on the main screens of the whole program, once a picture's
// preview has been shown (which makes its own kind of control known to the accessibility
// layer): walked from the window through every child, each control must say what kind it
// is and carry a name in words, and every action it offers must run without harm. An
// action that leaves the screen (a page pushed, a sheet or menu opened, the vault locked)
// is followed by the screen opened again.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolButton>
#include <QTextEdit>

#include "application/app/providers/media_attacher_provider.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_detail_row.h"
#include "application/features/media/media_preview.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/features/settings/view/settings_screen.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/router/page_navigator.h"
#include "application/shared/sheet_host.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/media/media_samples.h"
#include "tests/application/features/media/scripted_media_source.h"
#include "tests/application/features/vault/vault_screen_fixture.h"
#include "tests/support/qt/private_glyph.h"

namespace ostrel::test {
namespace {

using domain::KeyTypes;
using domain::SecretField;
using namespace std::chrono_literals;

// A widget made tappable holds a child object of that name: a button to everyone.
bool isTappable(const QWidget* widget) {
    return widget->findChild<QObject*>(QStringLiteral("tappable"), Qt::FindDirectChildrenOnly) != nullptr;
}

// What is wrong with the role a node reports for its widget, if anything.
std::optional<std::string> roleFault(QAccessibleInterface* node) {
    auto* widget = qobject_cast<QWidget*>(node->object());
    if (!widget) return std::nullopt;
    const QAccessible::Role role = node->role();
    const bool tappable = isTappable(widget);
    auto expect = [&](std::initializer_list<QAccessible::Role> roles) -> std::optional<std::string> {
        for (const QAccessible::Role r : roles)
            if (role == r) return std::nullopt;
        return "role " + std::to_string(int(role)) + " for its kind";
    };
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget))
        return expect({QAccessible::EditableText});
    if (qobject_cast<QComboBox*>(widget)) return expect({QAccessible::ComboBox});
    if (qobject_cast<QScrollBar*>(widget)) return expect({QAccessible::ScrollBar});
    if (qobject_cast<QAbstractSlider*>(widget)) return expect({QAccessible::Slider});
    if (qobject_cast<QCheckBox*>(widget)) return expect({QAccessible::CheckBox});
    if (qobject_cast<QRadioButton*>(widget)) return expect({QAccessible::RadioButton});
    if (qobject_cast<QLabel*>(widget) && !tappable) return expect({QAccessible::StaticText, QAccessible::Graphic});
    if (role == QAccessible::Button && !qobject_cast<QAbstractButton*>(widget) && !tappable)
        return std::string("a button, which it is not");
    return std::nullopt;
}

// How a node is found again from the window: the child index at each level.
using Path = std::vector<int>;

struct Seen {
    Path path;
    QString name;
    QAccessible::Role role;
    QStringList actions;
};

std::string describe(QAccessibleInterface* node) {
    const QObject* object = node->object();
    return (object ? std::string(object->metaObject()->className()) + " '" + object->objectName().toStdString() + "'"
                   : std::string("(no object)")) +
           " named '" + node->text(QAccessible::Name).toStdString() + "'";
}

class AccessibilityWalkTest : public VaultScreenFixture {
protected:
    AccessibilityWalkTest() : VaultScreenFixture(std::nullopt) {}

    void SetUp() override {
        VaultScreenFixture::SetUp();
        container.overrideWith(mediaSourceProvider, [source = source](ProviderRef&) { return source; });
        ASSERT_TRUE(openVaultScreen(kWideWindow));
        create("Work", home(), crypto::NodeType::folder);
        create("Bank", home(), crypto::NodeType::secret);
        m_secret = create("Travel documents", home(), crypto::NodeType::secret);
        const std::shared_ptr<MediaAttacher> attacher = runTask(container.future(mediaAttacherProvider));
        source->next = CapturedMedia{smallPng(), "image/png", std::nullopt};
        auto never = []() -> QCoro::Task<bool> { co_return false; };
        auto picked = runTask(attacher->import(never, "f0", domain::MediaKind::image, m_secret));
        source->next.reset();
        ASSERT_TRUE(picked.has_value());
        runTask(tree->edits().updateSecret(
            m_secret, home(), "Travel documents", "Scans for the border",
            {SecretField("f0", KeyTypes::byId("image"), "", "Passport", picked->attachment.id),
             SecretField("f1", KeyTypes::byId("password"), "hunter2"),
             SecretField("f2", KeyTypes::byId("email"), "me@example.com")}));
        runTask(tree->openAll());
        // The picture's preview shown once: from here on the accessibility layer knows
        // the tappable controls.
        ASSERT_TRUE(openDetails());
        ASSERT_TRUE(WidgetDriver::waitUntil([&] {
            auto* row = details() ? details()->findChild<MediaDetailRow*>(QStringLiteral("detail-f0")) : nullptr;
            return row && row->loaded() && row->preview() && !row->preview()->picture().isNull();
        }, 15s));
    }

    QWidget* details() const { return screen ? screen->treeList()->detailsOf(home(), m_secret) : nullptr; }

    // The secret's row opened (or closed), and its details shown (or gone).
    // Found by its id: the editor's walk may have saved it under another name.
    bool openDetails(bool open = true) {
        std::optional<TreeRow> row;
        for (const TreeRow& r : tree->state().rows())
            if (r.ref.id == m_secret) row = r;
        if (!row) return false;
        if (row->expanded != open) runTask(tree->toggle(*row));
        return WidgetDriver::waitUntil([&] {
            QWidget* shown = details();
            return open ? shown && shown->isVisible() && WidgetDriver::button(shown, QStringLiteral("Edit"))
                        : shown == nullptr;
        });
    }

    // Back to the vault screen itself, unlocked, with nothing over it.
    bool backToVault() {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            WidgetDriver::pump();
        }
        if (app->router().location() != RoutePaths::kVault) {
            if (app->router().location() == RoutePaths::kUnlock) unlock();
            if (!settlesOn(RoutePaths::kVault)) return false;
            screen = vaultScreen();
            tree = container.read(vaultTreeProvider);
            if (!screen || !WidgetDriver::waitUntil([&] { return !tree->state().loading(); })) return false;
        }
        // Until nothing is over the screen: what an action started may still be arriving (a
        // sheet closing, a page pushed a turn later) on a busy machine.
        return WidgetDriver::waitUntil([&] {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            if (app->sheets()->topSheet()) app->sheets()->topSheet()->dismiss();
            if (tree->state().selectionMode()) tree->selection().clearSelection();
            if (screen->navigator()->depth() > 0) screen->navigator()->pop();
            WidgetDriver::pump(20ms);
            return !QApplication::activePopupWidget() && !app->sheets()->topSheet() &&
                   screen->navigator()->depth() == 0;
        });
    }

    // A screen to walk: how it is opened (from anywhere) and whether it is what shows.
    struct Screen {
        const char* name;
        std::function<bool()> open;
        std::function<bool()> shows;
    };

    Screen vault() {
        return {"vault screen", [this] { return backToVault() && openDetails(false); },
                [this] { return screen->navigator()->depth() == 0 && !app->sheets()->topSheet() && !details(); }};
    }
    Screen secretDetails() {
        return {"details", [this] { return backToVault() && openDetails(); },
                [this] { return screen->navigator()->depth() == 0 && !app->sheets()->topSheet() && details(); }};
    }
    Screen editor() {
        return {"editor",
                [this] {
                    if (!backToVault() || !openDetails()) return false;
                    WidgetDriver::click(WidgetDriver::button(details(), QStringLiteral("Edit")));
                    return WidgetDriver::waitUntil(
                        [&] { return qobject_cast<SecretEditor*>(screen->navigator()->top()) != nullptr; });
                },
                [this] {
                    return qobject_cast<SecretEditor*>(screen->navigator()->top()) && !app->sheets()->topSheet();
                }};
    }
    Screen settings() {
        return {"settings",
                [this] {
                    if (!backToVault()) return false;
                    for (QAction* action : screen->moreButton()->menu()->actions())
                        if (action->text() == QStringLiteral("Preferences")) action->trigger();
                    return WidgetDriver::waitUntil(
                        [&] { return qobject_cast<SettingsScreen*>(screen->navigator()->top()) != nullptr; });
                },
                [this] {
                    return qobject_cast<SettingsScreen*>(screen->navigator()->top()) && !app->sheets()->topSheet();
                }};
    }

    QAccessibleInterface* top() const { return QAccessible::queryAccessibleInterface(app.get()); }

    static QAccessibleInterface* at(QAccessibleInterface* node, const Path& path) {
        for (const int i : path) {
            if (!node || i >= node->childCount()) return nullptr;
            node = node->child(i);
        }
        return node;
    }

    // Every node under `node`, checked on the way: its role fits its widget, and no name
    // is a private glyph.
    void collect(QAccessibleInterface* node, Path path, std::vector<Seen>& seen, const char* screenName) {
        if (!node || !node->isValid() || path.size() > 60) return;
        const QString name = node->text(QAccessible::Name);
        EXPECT_FALSE(hasPrivateGlyph(name)) << screenName << ": " << describe(node);
        if (const auto fault = roleFault(node))
            ADD_FAILURE() << screenName << ": " << describe(node) << " has " << *fault;
        QStringList actions;
        if (QAccessibleActionInterface* acts = node->actionInterface()) actions = acts->actionNames();
        if (!node->state().invisible) seen.push_back({path, name, node->role(), actions});
        for (int i = 0; i < node->childCount(); ++i) {
            Path below = path;
            below.push_back(i);
            collect(node->child(i), below, seen, screenName);
        }
    }

    // Walks the screen and runs every action of every shown node, the screen opened again
    // after each; the node is found again by its place, and left alone when something
    // else stands there now.
    void walk(const Screen& walked) {
        SCOPED_TRACE(walked.name);
        ASSERT_TRUE(walked.open()) << "opening";
        std::vector<Seen> seen;
        collect(top(), {}, seen, walked.name);
        ASSERT_FALSE(seen.empty());
        int acted = 0;
        QString last = QStringLiteral("nothing");
        for (const Seen& node : seen) {
            for (const QString& action : node.actions) {
                if (!walked.shows()) {
                    ASSERT_TRUE(walked.open()) << "opening again after " << last.toStdString() << " at "
                                               << app->router().location().toStdString() << ", sheet "
                                               << (app->sheets()->topSheet() ? app->sheets()->topSheet()->metaObject()->className() : "none")
                                               << ", depth " << (screen ? screen->navigator()->depth() : -1);
                }
                QAccessibleInterface* found = at(top(), node.path);
                if (!found || found->role() != node.role || found->text(QAccessible::Name) != node.name ||
                    !found->actionInterface() || found->state().invisible)
                    continue;
                found->actionInterface()->doAction(action);
                last = action + QStringLiteral(" on ") + node.name;
                ++acted;
                WidgetDriver::pump(10ms);
                ASSERT_TRUE(app) << "after " << action.toStdString() << " on " << node.name.toStdString();
            }
        }
        EXPECT_GT(acted, 0);
        ASSERT_TRUE(walked.open()) << "opening after the walk";
        // What the actions left (fields typed into, rows opened) reads as well as before.
        std::vector<Seen> after;
        collect(top(), {}, after, walked.name);
    }

    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::string m_secret;
};

TEST_F(AccessibilityWalkTest, EveryControlIsWhatItSaysAndEveryActionRuns) {
    walk(vault());
    walk(secretDetails());
    walk(editor());
    walk(settings());
}

// The "More" menu of the vault screen opens through an assistive tool, and its entries
// work from there.
TEST_F(AccessibilityWalkTest, TheMoreMenuOpensThroughAccessibility) {
    ASSERT_TRUE(backToVault());
    QAccessibleInterface* more = QAccessible::queryAccessibleInterface(screen->moreButton());
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(more->text(QAccessible::Name), QStringLiteral("More"));
    ASSERT_NE(more->actionInterface(), nullptr);
    ASSERT_TRUE(more->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    more->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QMenu* menu = screen->moreButton()->menu();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return menu->isVisible(); }));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(menu);
    QAccessibleInterface* preferences = nullptr;
    for (int i = 0; i < list->childCount(); ++i)
        if (list->child(i)->text(QAccessible::Name) == QStringLiteral("Preferences")) preferences = list->child(i);
    ASSERT_NE(preferences, nullptr);
    preferences->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    menu->close();
    EXPECT_TRUE(WidgetDriver::waitUntil(
        [&] { return qobject_cast<SettingsScreen*>(screen->navigator()->top()) != nullptr; }));
}

}  // namespace
}  // namespace ostrel::test
