#include "application/shared/typed_text.h"

#include <sodium.h>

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

}  // namespace ostrel
