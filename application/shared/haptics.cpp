/*
 * Passes selection clicks to one replaceable, program-wide callback; tap consults the preference
 * first, selectionClick does not, and an empty callback is skipped.
 */
#include "application/shared/haptics.h"

#include <utility>

namespace ostrel {

namespace {

std::function<void()>& platformClick() {
    static std::function<void()> click;
    return click;
}

}  // namespace

void Haptics::tap() {
    if (enabled) selectionClick();
}

void Haptics::selectionClick() {
    if (platformClick()) platformClick()();
}

void Haptics::setPlatformClick(std::function<void()> click) { platformClick() = std::move(click); }

}  // namespace ostrel
