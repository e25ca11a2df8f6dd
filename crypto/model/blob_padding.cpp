/*
 * Pads a record up to a bucket size behind a length header, and reads that header back to find the
 * data again.
 */
#include "crypto/model/blob_padding.h"

#include <algorithm>
#include <limits>

#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

std::size_t BlobPadding::bucketFor(std::size_t dataLength) {
    // The 4 header bytes count too: 252 data bytes fit the 256 bucket, 253 move up to 1024.
    const std::size_t needed = dataLength + 4;
    for (std::size_t bucket : kBuckets) {
        if (bucket >= needed) return bucket;
    }
    // Rounds up to whole steps, so 1048577 needed bytes give 2097152.
    return (needed + kLargeStep - 1) / kLargeStep * kLargeStep;
}

Bytes BlobPadding::pad(ByteView data) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw InvalidParametersError("record is too large to pad");
    }
    Bytes blob(bucketFor(data.size()), 0);
    const auto n = static_cast<std::uint32_t>(data.size());
    blob[0] = static_cast<std::uint8_t>(n >> 24);
    blob[1] = static_cast<std::uint8_t>(n >> 16);
    blob[2] = static_cast<std::uint8_t>(n >> 8);
    blob[3] = static_cast<std::uint8_t>(n);
    std::copy(data.begin(), data.end(), blob.begin() + 4);
    return blob;
}

ByteView BlobPadding::unpad(ByteView blob) {
    if (blob.size() < 4) throw MalformedRecordError("padded blob is shorter than its header");
    const std::uint32_t n = (std::uint32_t{blob[0]} << 24) | (std::uint32_t{blob[1]} << 16) |
                            (std::uint32_t{blob[2]} << 8) | std::uint32_t{blob[3]};
    // The size is at least 4 here, so the subtraction cannot wrap, whereas n + 4 in 32 bits could.
    if (blob.size() - 4 < n) throw MalformedRecordError("padded blob declares an impossible length");
    return blob.subspan(4, n);
}

}  // namespace ostrel::crypto
