// A text attachment as the document view shows it: any bytes decode, each malformed
// UTF-8 sequence becoming U+FFFD; valid UTF-8 comes out unchanged, and what comes out is
// well-formed text that decodes to itself again.
// fuzz-sources: application/features/media/media_texts.cpp
// fuzz-links: Qt6::Core
#include <QByteArrayView>
#include <QString>

#include "application/features/media/media_texts.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    const QString text = decodeTextLeniently(bytes);
    const QByteArray utf8 = text.toUtf8();
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (input.isValidUtf8()) fuzz::require(utf8 == input);
    fuzz::require(QByteArrayView(utf8).isValidUtf8());
    const Bytes again(utf8.begin(), utf8.end());
    fuzz::require(decodeTextLeniently(again) == text);
    return 0;
}
