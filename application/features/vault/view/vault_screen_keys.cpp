/*
 * Binds the vault screen's key sequences to its actions and picks the widget that gets the
 * keyboard when the screen is on top. Both functions work through the screen's public accessors
 * and keep no state of their own.
 */
#include "application/features/vault/view/vault_screen_keys.h"

#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include "application/features/vault/view/lock_button.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/router/page_navigator.h"

namespace ostrel {

void addVaultShortcuts(VaultScreen& screen, std::function<void()> selectAll) {
    auto* add = new QShortcut(QKeySequence::New, &screen);
    add->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(add, &QShortcut::activated, &screen, &VaultScreen::addItem);
    auto* lock = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), &screen);
    lock->setContext(Qt::WidgetWithChildrenShortcut);
    // Locking goes through the button's own click, so a disabled button ignores the key too. The
    // button must exist before the shortcuts are added.
    QObject::connect(lock, &QShortcut::activated, screen.lockButton(), &QToolButton::click);
    // In selection mode Ctrl+A ticks every row shown, as "Select all" does.
    auto* all = new QShortcut(QKeySequence::SelectAll, &screen);
    all->setContext(Qt::WidgetWithChildrenShortcut);
    // Nothing here checks for selection mode, so `selectAll` is called outside it too and has to
    // decide for itself.
    QObject::connect(all, &QShortcut::activated, &screen, std::move(selectAll));
    auto* find = new QShortcut(QKeySequence::Find, &screen);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(find, &QShortcut::activated, &screen, &VaultScreen::openSearch);
}

void settleVaultFocus(VaultScreen& screen, bool toTree) {
    PageNavigator* navigator = screen.navigator();
    if (!screen.isVisible() || !navigator || navigator->depth() != 0) return;
    QWidget* page = navigator->top();
    const QWidget* focused = QApplication::focusWidget();
    // isAncestorOf is false for the page itself, so focus resting on the bare page does not count
    // as ours, and the tree or the first button can still take it.
    const bool ours = focused && focused->isVisible() && page->isAncestorOf(focused);
    if (ours && !toTree) return;
    if (screen.page() == VaultScreen::Page::Tree && screen.treeList()) {
        screen.treeList()->view()->setFocus(Qt::OtherFocusReason);
    } else if (auto* first = page->findChild<QPushButton*>(QStringLiteral("firstSecret"));
               first && screen.page() == VaultScreen::Page::Empty) {
        first->setFocus(Qt::OtherFocusReason);
    } else if (!ours) {
        // With `toTree` set and focus already inside a page that has neither target, focus stays
        // where it is.
        page->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace ostrel
