#pragma once

#include <cstdint>
#include <string>

#include "crypto/primitives/bytes.h"

namespace ostrel {

// What the file store needs to know about one encrypted media file.
struct StoredMedia {
    // The media id; the container's chunks and the wrapped key are bound to it.
    std::string id;
    // The file's name inside the media folder: 32 hex digits, no extension.
    std::string fileName;
    // The wrapped key opens only with this very MIME type.
    std::string mime;
    // Length of the whole encrypted file, not of the plaintext.
    std::int64_t byteLength = 0;
    // nonce (24) ‖ encrypted file key (32) ‖ tag (16).
    Bytes wrappedKey;
};

}  // namespace ostrel
