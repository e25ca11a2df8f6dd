#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "application/data/media/media_attachment.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

// "<n> KB" below a mebibyte (rounded, halves away from zero), else "<n.n> MB".
std::string mediaSizeText(std::int64_t byteLength);

// The viewer's title: the kind and size, or for other files the stored file name and size.
std::string mediaViewerTitle(const MediaAttachment& media);

// The tag under which a thumbnail and the viewer's content are the same picture.
std::string mediaHeroTag(const MediaAttachment& media);

// How the document view shows an attachment that is not a picture, a video or audio.
enum class DocumentRoute { pdf, text, unsupported };
DocumentRoute documentRouteFor(const MediaAttachment& media);

// UTF-8 decoded strictly, or, when it is not valid, with each malformed sequence replaced
// by U+FFFD.
QString decodeTextLeniently(const Bytes& bytes);

}  // namespace ostrel
