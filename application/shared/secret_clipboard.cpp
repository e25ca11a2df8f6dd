#include "application/shared/secret_clipboard.h"

#include "application/shared/clipboard_channel.h"

#include <sodium.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <utility>

namespace ostrel {

namespace {

const QString kPlainText = QStringLiteral("text/plain");
const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");

// A clip that answers every request for its text with the very value it holds, as text or
// as UTF-8 bytes by either name: a plain clip converts a fresh copy per request (the
// answer to each paste by another program) and frees it unzeroed.
class SecretMimeData : public QMimeData {
public:
    SecretMimeData(QString text, QByteArray utf8) : m_text(std::move(text)), m_utf8(std::move(utf8)) {}

    QStringList formats() const override { return QStringList{kPlainText, kUtf8Text} + QMimeData::formats(); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (mimeType != kPlainText && mimeType != kUtf8Text) return QMimeData::retrieveData(mimeType, type);
        if (type.id() == QMetaType::QString) return m_text;
        return m_utf8;
    }

private:
    QString m_text;
    QByteArray m_utf8;
};

}  // namespace

QByteArray SecretClipboard::copy(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    auto* clip = new SecretMimeData(text, utf8);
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
    return utf8;
}

bool SecretClipboard::holds(const QByteArray& placed) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* clip = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (clip == nullptr || placed.isEmpty() || !clip->hasFormat(kPlainText)) return false;
    // Our own clip hands back the bytes it was given, shared, not a copy.
    return clip->data(kPlainText) == placed;
}

void SecretClipboard::wipe(QByteArray& placed) {
    QByteArray::DataPointer& data = placed.data_ptr();
    if (data.constAllocatedCapacity() > 0) {
        // In place, not through data(): detaching would zero a fresh copy and leave the
        // shared original as it was. The whole storage, spare room included.
        char* storage = data.data() - data.freeSpaceAtBegin();
        sodium_memzero(storage, static_cast<std::size_t>(data.constAllocatedCapacity()));
    }
    placed = QByteArray();
}

}  // namespace ostrel
