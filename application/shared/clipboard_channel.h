#pragma once

#include <QString>

#include <stdexcept>

class QMimeData;

namespace ostrel {

// Thrown for a method the clipboard channel does not know.
class MissingChannelMethod : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The native side of the channel "ostrel/clipboard". Its one method, "markSensitive",
// marks the clip about to be placed as a secret: on Linux desktops that is the
// "x-kde-passwordManagerHint: secret" data, which clipboard managers honour by keeping
// the value out of their history.
class ClipboardChannel {
public:
    static inline const QString kName = QStringLiteral("ostrel/clipboard");
    static inline const QString kMarkSensitive = QStringLiteral("markSensitive");
    static inline const QString kPasswordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

    // Runs `method` on the clip; throws MissingChannelMethod for any other method.
    static void invoke(const QString& method, QMimeData& clip);
};

}  // namespace ostrel
