#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "application/data/media/media_attachment.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::media_inventory {

// The bodies of a media exchange's JSON messages, compact UTF-8:
//   inventory: [{"id", "n", "f", "m", "b", "k", "w"?}, ...] (one entry per media row;
//              "k" and "w" standard base64; every key but "w" required)
//   want:      {"id", "have"}
// Readers cap size and depth before parsing and throw for anything they cannot use.
inline constexpr std::size_t kMaxInventoryBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxWantBytes = 4096;

Bytes encode(const std::vector<MediaAttachment>& rows);
// A digest of the rows an inventory would list, whatever their order: two devices with
// equal digests have nothing to exchange.
std::int64_t digestOf(const std::vector<MediaAttachment>& rows);
// The rows with empty file names.
std::vector<MediaAttachment> decode(ByteView body);

struct Want {
    std::string id;
    std::int64_t have = 0;
};
Bytes encodeWant(const Want& want);
Want decodeWant(ByteView body);

}  // namespace ostrel::media_inventory
