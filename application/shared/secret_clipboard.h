#pragma once

#include <QByteArray>
#include <QString>

namespace ostrel {

// Copies secret values to the system clipboard, marked as sensitive.
class SecretClipboard {
public:
    // Places the text on the clipboard (only there, never in the X11 selection) with the
    // sensitivity mark. Returns at once and never fails towards the caller; the value
    // stays until something else replaces it.
    //
    // The clip hands out the text itself and one UTF-8 form of it, made here, for every
    // request (another program's paste on X11 asks for "text/plain" or
    // "text/plain;charset=utf-8" bytes), instead of converting a fresh copy per paste that
    // would be freed unzeroed. The UTF-8 bytes are returned, for the caller to wipe with
    // wipe() once the clip is off the clipboard.
    static QByteArray copy(const QString& text);
    // Whether the clipboard still carries exactly these bytes (compared in place: reading
    // the clipboard's text back would convert another copy of the value).
    static bool holds(const QByteArray& placed);
    // Zeroes the bytes in place, whoever else still shares them (every sharer is a copy of
    // the secret), and drops them.
    static void wipe(QByteArray& placed);
};

}  // namespace ostrel
