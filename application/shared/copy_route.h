#pragma once

#include <functional>

class QWidget;

namespace ostrel {

// Sends every copy a user can make of `field`'s text (Ctrl+C, Ctrl+Insert; the context
// menu, whose Copy would go around it, is taken away) to `copy` instead of the clipboard.
// For fields that show a secret value: the value then goes through the clipboard guard,
// which takes it off the clipboard again, as the copy buttons' values do.
void routeCopies(QWidget* field, std::function<void()> copy);

}  // namespace ostrel
