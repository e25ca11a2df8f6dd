#pragma once

#include <functional>

namespace ostrel {

// The selection-click feedback. This desktop has no haptic engine, so the platform
// click does nothing unless something (a test) installs its own.
class Haptics {
public:
    // Copied from the haptics preference by the root view on every build; true until then.
    static inline bool enabled = true;

    // The tap of buttons and rows: a selection click when the preference allows it.
    static void tap();

    // The platform's selection click whatever the preference (the PIN pad and the
    // pattern lock click on every accepted input).
    static void selectionClick();

    // Replaces the platform click; an empty function restores the default, which does nothing.
    static void setPlatformClick(std::function<void()> click);
};

}  // namespace ostrel
