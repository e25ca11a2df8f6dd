#include "application/shared/typed_text.h"

#include <sodium.h>

#include <QByteArray>
#include <QLineEdit>

namespace ostrel {

QString roomForTypedText() {
    // Longer than any password typed by hand; a longer one costs one more copy, still
    // zeroed by its last holder but not the copies it outgrew.
    constexpr qsizetype kTypedTextRoom = 1024;
    QString room;
    room.reserve(kTypedTextRoom);
    return room;
}

void wipeTypedText(QString& text) {
    QString::DataPointer& data = text.data_ptr();
    if (!data.needsDetach()) {
        // From the start of the storage, not of the text: a character typed in front may
        // have moved the text's start into the room before it.
        char16_t* storage = data.data() - data.freeSpaceAtBegin();
        sodium_memzero(storage, static_cast<std::size_t>(data.constAllocatedCapacity()) * sizeof(char16_t));
    }
    text = QString();
}

crypto::PasswordSecret typedSecretOf(const QString& typed) {
    QByteArray utf8 = typed.toUtf8();
    // The secret zeroes the string it is made from (a short one is kept inside the string
    // itself, on this thread's stack).
    crypto::PasswordSecret secret(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (!utf8.isEmpty()) sodium_memzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}

crypto::PasswordSecret takeTypedSecret(QString& typed) {
    crypto::PasswordSecret secret = typedSecretOf(typed);
    wipeTypedText(typed);
    return secret;
}

void wipeTypedField(QLineEdit& field) {
    QString typed = field.text();
    field.setText(roomForTypedText());
    wipeTypedText(typed);
}

}  // namespace ostrel
