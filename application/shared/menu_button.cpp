/*
 * Opens a tool button's menu without blocking and offers the same step to assistive tools. The
 * constructor registers an accessibility factory; when Qt asks it about such a button, it returns
 * an adapter whose actions end in openMenu.
 */
#include "application/shared/menu_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace ostrel {

namespace {

// Qt's own interface for a tool button offers no action at all for a button that opens its
// menu at once: a screen reader could reach the button but never its menu.
class MenuButtonAccessible final : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(MenuButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        // Without a name from the base class, the tooltip serves, so a button showing just an icon
        // is still announced.
        if (t == QAccessible::Name && text.isEmpty()) text = button()->toolTip();
        return text;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        return s;
    }
    QStringList actionNames() const override {
        // A disabled button, or one without a menu, offers no actions, and doAction ignores names
        // that are not offered.
        if (!button()->isEnabled() || !button()->menu()) return {};
        return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString& name) override {
        if (actionNames().contains(name)) button()->openMenu();
    }

private:
    MenuButton* button() const { return static_cast<MenuButton*>(widget()); }
};

QAccessibleInterface* menuButtonFactory(const QString& className, QObject* object) {
    auto* button = qobject_cast<MenuButton*>(object);
    // Qt asks about each class name up the inheritance chain; the adapter answers for the object's
    // own class.
    if (!button || className != QLatin1String(object->metaObject()->className())) return nullptr;
    return new MenuButtonAccessible(button);
}

}  // namespace

MenuButton::MenuButton(QWidget* parent) : QToolButton(parent) {
    // The static's initialiser runs once, with the first button constructed.
    static const bool installed = [] {
        QAccessible::installFactory(menuButtonFactory);
        return true;
    }();
    (void)installed;
    setPopupMode(QToolButton::InstantPopup);
}

void MenuButton::openMenu() {
    QMenu* shown = menu();
    if (!shown || !isEnabled()) return;
    shown->popup(mapToGlobal(QPoint(0, height())));
}

void MenuButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Clears the flag in this local copy, so the style draws no arrow while the menu stays
    // attached.
    option.features &= ~QStyleOptionToolButton::HasMenu;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

}  // namespace ostrel
