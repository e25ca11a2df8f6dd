#pragma once

#include <functional>

class QWidget;

namespace ostrel {

// Makes a widget that runs `tap` when clicked (a preview, a tile) a button for everyone
// else too: Tab stops at it, Enter and Space tap it, and a screen reader reads it as a
// button, named by its accessible name, whose Press taps it. The widget keeps handling
// its own clicks.
void makeTappable(QWidget* widget, std::function<void()> tap);

}  // namespace ostrel
