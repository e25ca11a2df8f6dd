#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/primitives/bytes.h"

namespace ostrel::link {

// One numbered piece of a sealed transfer. On the wire, the body of a "frame" message:
// ASCII decimal index (from 0), ":", ASCII decimal total, ":", then the raw chunk
// (which may itself hold ':').
struct TransferFrame {
    // Chunks are cut at this size and no receiver stores a larger one.
    static constexpr std::size_t kFrameSize = 32 * 1024;

    std::int64_t index = 0;
    std::int64_t total = 0;
    Bytes chunk;

    Bytes encode() const;
    // HandshakeFailure "malformed frame header" without two ':' or when index or total is
    // no decimal integer (an optional sign, then digits).
    static TransferFrame parse(ByteView body);

    bool operator==(const TransferFrame&) const = default;
};

// Distinct frame indexes stored so far, of the declared total (0 before the first frame).
struct TransferProgress {
    std::int64_t received = 0;
    std::int64_t total = 0;

    bool operator==(const TransferProgress&) const = default;
};

}  // namespace ostrel::link
