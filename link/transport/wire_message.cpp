/*
 * Converts a message to and from bytes; decode() splits at the first line feed, so a type "a\nb"
 * would come back as "a" with "b\n" leading the body.
 */
#include "link/transport/wire_message.h"

#include <algorithm>

#include "crypto/common/utf8.h"

namespace ostrel::link {

namespace {
constexpr std::uint8_t kLineFeed = 0x0a;
}

Bytes WireMessage::encode() const {
    Bytes out;
    out.reserve(type.size() + 1 + body.size());
    out.insert(out.end(), type.begin(), type.end());
    out.push_back(kLineFeed);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::optional<WireMessage> WireMessage::decode(ByteView bytes) {
    const auto lf = std::find(bytes.begin(), bytes.end(), kLineFeed);
    if (lf == bytes.end()) return std::nullopt;
    const auto index = static_cast<std::size_t>(lf - bytes.begin());
    // The index equals the type's length: 32 bytes still pass, 33 do not.
    if (index == 0 || index > kMaxTypeBytes) return std::nullopt;
    const ByteView type = bytes.first(index);
    if (!crypto::isValidUtf8(type)) return std::nullopt;
    return WireMessage{toText(type), Bytes(lf + 1, bytes.end())};
}

}  // namespace ostrel::link
