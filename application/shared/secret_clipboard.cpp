#include "application/shared/secret_clipboard.h"

#include "application/shared/clipboard_channel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ostrel {

void SecretClipboard::copy(const QString& text) {
    auto* clip = new QMimeData;
    clip->setText(text);
    try {
        // Marked before it is placed, so no clipboard manager ever sees it unmarked.
        ClipboardChannel::invoke(ClipboardChannel::kMarkSensitive, *clip);
    } catch (...) {
        // Without the mark the value is an ordinary clip.
    }
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->setMimeData(clip, QClipboard::Clipboard);
    } else {
        delete clip;
    }
}

}  // namespace ostrel
