#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel {

// The head of one HTTP/1.x request as the media stream server needs it. Plain C++ with no
// Qt, so the parser can be fuzzed on its own.
struct HttpRequestHead {
    std::string method;
    // The first segment of the target's path ("" when there is none).
    std::string token;
    // The value of the first "range" header, white space trimmed.
    std::optional<std::string> range;
};

class HttpRequestHeads {
public:
    // A head larger than this is refused before it is parsed.
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    static constexpr std::size_t kMaxHeaders = 64;

    // Where the head ends (just past the blank line) in `buffer`, or none while it is still
    // incomplete.
    static std::optional<std::size_t> headEnd(std::string_view buffer);
    // The parsed head; none for a malformed one (bad request line, a header line without a
    // colon, too many headers, a head past the cap).
    static std::optional<HttpRequestHead> parse(std::string_view head);
};

// A byte range of the plaintext, both ends inclusive; the end is not cut at the length.
using ByteRange = std::pair<std::int64_t, std::int64_t>;

// The range header's value as the stream server reads it: only "bytes=" (exact case),
// only the first range; "start-end", "start-" and "-suffix". Anything else is none, and
// the whole body is sent.
std::optional<ByteRange> parseByteRange(const std::optional<std::string>& header, std::int64_t length);

}  // namespace ostrel
