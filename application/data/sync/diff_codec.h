#pragma once

#include <cstddef>

#include "crypto/primitives/bytes.h"

namespace ostrel::diff_codec {

// How a diff (and each batch of the whole-vault copy) travels: the snapshot's JSON,
// deflated. Sealed rows are base64 text inside that JSON; deflating takes back nearly all
// that base64 added, so what crosses the wire is close to the sealed rows themselves.
//
// A packed body is the byte 'Z', the JSON's length (4 bytes, big-endian) and the zlib
// stream. A body that starts with '{' is plain JSON and read as it is.

// Above this the JSON is not unpacked: no batch is made larger.
inline constexpr std::size_t kMaxJsonBytes = 8 * 1024 * 1024;

// Rows: Huffman codes only, for sealed rows' base64, where repeats are rare and searching
// for them cost a whole vault's copy some 300 ms of packing for under a tenth of its size.
// Text: the fastest full deflate, for texts of repeating shapes (a manifest's keys and
// numbers). Either packs to a standard zlib stream every reader inflates alike.
enum class Packing { rows, text };
Bytes pack(ByteView json, Packing packing = Packing::text);
// The JSON of a packed or plain body. MalformedRecordError for anything else, for a
// declared length above kMaxJsonBytes (before anything is allocated for it) and for a
// stream that does not give exactly the declared length.
Bytes unpack(ByteView body);

}  // namespace ostrel::diff_codec
