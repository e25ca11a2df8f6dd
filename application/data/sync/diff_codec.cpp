/*
 * Deflates a snapshot's JSON behind a five-byte header and restores it. The length that pack
 * writes into the header is what unpack sizes its buffer by and checks the inflated result
 * against, so both sides must keep the same layout and limit.
 */
#include "application/data/sync/diff_codec.h"

#include <zlib.h>

#include "crypto/primitives/crypto_errors.h"

namespace ostrel::diff_codec {

namespace {

constexpr std::uint8_t kPacked = 'Z';
constexpr std::uint8_t kPlain = '{';
constexpr std::size_t kHeader = 5;
// The fastest level: a whole vault goes through here.
constexpr int kLevel = 1;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

}  // namespace

Bytes pack(ByteView json, Packing packing) {
    if (json.size() > kMaxJsonBytes) throw crypto::MalformedRecordError("diff too large");
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, kWindowBits, kMemLevel,
                     packing == Packing::rows ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY) != Z_OK) {
        throw crypto::MalformedRecordError("diff could not be packed");
    }
    // deflateBound is the worst case for these settings, so one deflate call with Z_FINISH has
    // room for the whole stream; any status but Z_STREAM_END is a failure.
    const uLong bound = deflateBound(&stream, static_cast<uLong>(json.size()));
    Bytes out(kHeader + bound);
    out[0] = kPacked;
    // Big-endian: 70000 bytes (0x00011170) are written as 00 01 11 70.
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(json.size() >> (24 - 8 * i));
    stream.next_in = const_cast<Bytef*>(json.data());
    stream.avail_in = static_cast<uInt>(json.size());
    stream.next_out = out.data() + kHeader;
    stream.avail_out = static_cast<uInt>(bound);
    const int status = deflate(&stream, Z_FINISH);
    const uLong packed = stream.total_out;
    // Released before the status check, so the throw below does not leak zlib's state.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw crypto::MalformedRecordError("diff could not be packed");
    out.resize(kHeader + packed);
    return out;
}

Bytes unpack(ByteView body) {
    if (!body.empty() && body[0] == kPlain) return Bytes(body.begin(), body.end());
    if (body.size() < kHeader || body[0] != kPacked) throw crypto::MalformedRecordError("not a diff");
    const std::size_t declared = (std::size_t{body[1]} << 24) | (std::size_t{body[2]} << 16) |
                                 (std::size_t{body[3]} << 8) | std::size_t{body[4]};
    if (declared == 0 || declared > kMaxJsonBytes) throw crypto::MalformedRecordError("diff too large");
    // Exactly the declared room: a stream that would give more fails instead of growing.
    Bytes json(declared);
    // uncompress lowers length to what it wrote: a longer stream fails on the full buffer, a
    // shorter one on the comparison.
    uLongf length = static_cast<uLongf>(declared);
    if (uncompress(json.data(), &length, body.data() + kHeader, static_cast<uLong>(body.size() - kHeader)) != Z_OK ||
        length != declared) {
        throw crypto::MalformedRecordError("damaged diff");
    }
    return json;
}

}  // namespace ostrel::diff_codec
