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
    // Two signed 64-bit numbers and their colons. A "frame" body longer than a chunk and
    // this is refused the moment it arrives, before anything holds on to it.
    static constexpr std::size_t kMaxHeaderBytes = 2 * 20 + 2;
    static constexpr std::size_t kMaxBodyBytes = kFrameSize + kMaxHeaderBytes;

    std::int64_t index = 0;
    std::int64_t total = 0;
    Bytes chunk;

    // A frame's header and chunk, the chunk still inside the body it was read from.
    struct View {
        std::int64_t index = 0;
        std::int64_t total = 0;
        ByteView chunk;
    };

    Bytes encode() const { return encode(index, total, chunk); }
    static Bytes encode(std::int64_t index, std::int64_t total, ByteView chunk);
    // HandshakeFailure "malformed frame header" without two ':' or when index or total is
    // no decimal integer (an optional sign, then digits).
    static TransferFrame parse(ByteView body);
    static View parseView(ByteView body);

    bool operator==(const TransferFrame&) const = default;
};

// Distinct frame indexes stored so far, of the declared total (0 before the first frame).
struct TransferProgress {
    std::int64_t received = 0;
    std::int64_t total = 0;

    bool operator==(const TransferProgress&) const = default;
};

}  // namespace ostrel::link
