#pragma once

#include <array>
#include <cstddef>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// Hides the length of sealed records: u32 big-endian data length, the data, zero fill
// up to a bucket size.
class BlobPadding {
public:
    static constexpr std::array<std::size_t, 7> kBuckets = {256, 1024, 4096, 16384, 65536, 262144, 1048576};
    static constexpr std::size_t kLargeStep = 1048576;

    static std::size_t bucketFor(std::size_t dataLength);
    static Bytes pad(ByteView data);
    // A view into `blob` (no copy); MalformedRecordError for a short or impossible blob.
    static ByteView unpad(ByteView blob);
};

}  // namespace ostrel::crypto
