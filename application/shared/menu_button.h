#pragma once

#include <QToolButton>

namespace ostrel {

// A tool button whose icon already says "more": it opens its menu on a press and draws
// no arrow of its own beside the icon.
class MenuButton : public QToolButton {
public:
    explicit MenuButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
