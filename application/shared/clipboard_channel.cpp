/*
 * Adds a secrecy hint to a clip, or throws and leaves the clip untouched when the method is
 * unknown.
 */
#include "application/shared/clipboard_channel.h"

#include <QMimeData>

namespace ostrel {

void ClipboardChannel::invoke(const QString& method, QMimeData& clip) {
    if (method != kMarkSensitive) {
        throw MissingChannelMethod("no handler for " + method.toStdString() + " on " + kName.toStdString());
    }
    clip.setData(kPasswordManagerHint, QByteArrayLiteral("secret"));
}

}  // namespace ostrel
