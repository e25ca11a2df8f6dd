/*
 * Writes a frame as two decimals, each followed by a colon, and the raw chunk, and reads that form
 * back. parse looks for the first two colons only, so colons in the chunk are left alone, and
 * passes both numbers through parseDecimal.
 */
#include "link/transfer/transfer_frame.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "link/pairing/handshake_failure.h"

namespace ostrel::link {

namespace {

constexpr const char* kMalformedHeader = "malformed frame header";

std::int64_t parseDecimal(ByteView text) {
    std::string digits(text.begin(), text.end());
    // std::from_chars accepts a minus but not a plus, so the plus is dropped first.
    if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
    if (digits.empty() || digits == "-") throw HandshakeFailure(kMalformedHeader);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Refuses numbers past 64 bits and leftovers such as the "x" in "12x".
    if (error != std::errc() || end != digits.data() + digits.size()) throw HandshakeFailure(kMalformedHeader);
    return value;
}

}  // namespace

Bytes TransferFrame::encode() const {
    Bytes out = toBytes(std::to_string(index) + ":" + std::to_string(total) + ":");
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

TransferFrame TransferFrame::parse(ByteView body) {
    const auto first = std::find(body.begin(), body.end(), ':');
    if (first == body.end()) throw HandshakeFailure(kMalformedHeader);
    const auto second = std::find(first + 1, body.end(), ':');
    if (second == body.end()) throw HandshakeFailure(kMalformedHeader);
    TransferFrame frame;
    frame.index = parseDecimal(body.first(static_cast<std::size_t>(first - body.begin())));
    // For "3:10:ab" the colons are at 1 and 4, so the total is the 2 bytes from offset 2, "10".
    frame.total = parseDecimal(body.subspan(static_cast<std::size_t>(first - body.begin()) + 1,
                                            static_cast<std::size_t>(second - first) - 1));
    // Copies the chunk, so the frame does not depend on body afterwards; a body ending at the
    // second colon gives an empty chunk.
    frame.chunk.assign(second + 1, body.end());
    return frame;
}

}  // namespace ostrel::link
