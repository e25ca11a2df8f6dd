#pragma once

#include <QToolButton>

namespace ostrel {

// A tool button whose icon already says "more": it opens its menu on a press and draws
// no arrow of its own beside the icon. A screen reader reads it as a menu button whose
// Press and Show Menu open the menu.
class MenuButton : public QToolButton {
    Q_OBJECT

public:
    explicit MenuButton(QWidget* parent = nullptr);

    // Opens the menu under the button and returns at once (a click waits in the menu's own
    // loop until it closes; an assistive tool's action must not).
    void openMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
