#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "application/data/media/stored_media.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

// One row of the media table: an attachment shown by one field of one node. MIME tests
// are exact and case-sensitive.
struct MediaAttachment {
    std::string id;
    std::string nodeId;
    std::string fieldId;
    std::string mime;
    // Length of the encrypted file, not of the plaintext.
    std::int64_t byteLength = 0;
    std::string fileName;
    Bytes wrappedKey;
    // One byte per bar of a voice note.
    std::optional<Bytes> waveform;

    bool isImage() const { return mime.starts_with("image/"); }
    bool isVideo() const { return mime.starts_with("video/"); }
    bool isAudio() const { return mime.starts_with("audio/"); }
    bool isPdf() const { return mime == "application/pdf"; }
    bool isText() const { return mime.starts_with("text/") || mime == "application/json"; }
    bool isFile() const { return !isImage() && !isVideo() && !isAudio(); }
    StoredMedia stored() const { return StoredMedia{id, fileName, mime, byteLength, wrappedKey}; }

    bool operator==(const MediaAttachment&) const = default;
};

}  // namespace ostrel
