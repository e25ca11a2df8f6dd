#pragma once

#include <QString>

namespace ostrel {

// Copies secret values to the system clipboard, marked as sensitive.
class SecretClipboard {
public:
    // Places the text on the clipboard (only there, never in the X11 selection) with the
    // sensitivity mark. Returns at once and never fails towards the caller; the value
    // stays until something else replaces it.
    static void copy(const QString& text);
};

}  // namespace ostrel
