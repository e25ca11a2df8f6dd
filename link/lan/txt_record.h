#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/primitives/bytes.h"

namespace ostrel::link {

// The key=value attributes of a DNS-SD service, as other devices publish them.
using TxtAttributes = std::map<std::string, std::string>;

// Reads the wire form of a TXT record (a run of length-prefixed strings) that a peer
// published. Keys are compared without regard to ASCII case and kept in lower case; the
// first occurrence of a key wins, a string without "=" is a key with an empty value, and
// an empty string or one that starts with "=" is skipped. Nothing when the bytes are
// longer than kMaxTxtBytes, hold more than kMaxTxtEntries strings or end inside a string.
std::optional<TxtAttributes> readTxtRecord(ByteView rdata);

// The wire form of the given "key=value" strings, in order.
Bytes writeTxtRecord(const std::vector<std::string>& entries);

inline constexpr std::size_t kMaxTxtBytes = 8 * 1024;
inline constexpr std::size_t kMaxTxtEntries = 64;

}  // namespace ostrel::link
