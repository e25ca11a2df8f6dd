/*
 * Turns an attachment's stored facts into the texts, tag and document route that the media widgets
 * use, and decodes text files for display. The functions keep no state.
 */
#include "application/features/media/media_texts.h"

#include <QStringDecoder>

#include <cmath>
#include <cstdio>

namespace ostrel {

std::string mediaSizeText(std::int64_t byteLength) {
    const double k = static_cast<double>(byteLength) / 1024.0;
    char text[48];
    // The unit is chosen before rounding: 1536 bytes give "2 KB", 1048575 still give "1024 KB",
    // and 1048576 give "1.0 MB".
    if (k >= 1024) {
        std::snprintf(text, sizeof text, "%.1f MB", k / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>(std::llround(k)));
    }
    return text;
}

std::string mediaViewerTitle(const MediaAttachment& media) {
    const std::string size = mediaSizeText(media.byteLength);
    if (media.isImage()) return "Image · " + size;
    if (media.isVideo()) return "Video · " + size;
    if (media.isAudio()) return "Audio · " + size;
    if (media.isPdf()) return "PDF · " + size;
    // Only kinds without a word of their own reach this; a PDF shows "PDF" even if it has a file
    // name.
    if (media.fileName.empty()) return size;
    return media.fileName + " · " + size;
}

std::string mediaHeroTag(const MediaAttachment& media) { return "media-" + media.id; }

DocumentRoute documentRouteFor(const MediaAttachment& media) {
    if (media.isPdf()) return DocumentRoute::pdf;
    if (media.isText()) return DocumentRoute::text;
    return DocumentRoute::unsupported;
}

QString decodeTextLeniently(const Bytes& bytes) {
    // Qt's UTF-8 decoder already puts U+FFFD at every malformed sequence; the strict pass
    // only tells whether it had to.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QByteArrayView view(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return decoder.decode(view);
}

}  // namespace ostrel
