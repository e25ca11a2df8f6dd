// What a local client sends the media stream server: the request head (any bytes, any
// header count or size) and the range header's value. Parsing never fails other than by
// answering none, and a range it accepts starts at zero or later and is ordered unless it
// starts past the last byte (the server's 416 then).
// fuzz-sources: application/data/media/http_request_head.cpp
#include <cstdlib>
#include <string>

#include "application/data/media/http_request_head.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

namespace {
bool sane(const ByteRange& range, std::int64_t length) {
    return range.first >= 0 && (range.second >= range.first || range.first >= length);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    if (const auto end = HttpRequestHeads::headEnd(text)) {
        if (const auto head = HttpRequestHeads::parse(text.substr(0, *end))) {
            if (head->token.find('/') != std::string::npos) std::abort();
            for (const std::int64_t length : {std::int64_t{0}, std::int64_t{1}, std::int64_t{100}}) {
                if (const auto range = parseByteRange(head->range, length)) {
                    if (!sane(*range, length)) std::abort();
                }
            }
        }
    }
    // The whole input as a range value too.
    if (const auto range = parseByteRange(std::string(text), 1000)) {
        if (!sane(*range, 1000)) std::abort();
    }
    return 0;
}
