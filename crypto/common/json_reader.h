#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/common/secure_json.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// Reads UTF-8 JSON text as the JSON library does (the same grammar and UTF-8 checks, the
// same number types, a later duplicate key replaces the value of an earlier one), with
// two differences that make it fit for stored records and peers' bytes:
// - nesting deeper than `maxDepth` is refused before anything deeper is built
//   (MalformedRecordError "JSON nests deeper than <maxDepth> levels");
// - its own buffers zero themselves, so reading secret text leaves no copy of it in freed
//   memory (with SecureJson as the result type, neither does the document).
// Any other defect throws the library's parse_error (a number too large for a double its
// out_of_range), whose message gives the byte offset and never quotes the input.
template <typename Json>
Json parseJson(ByteView utf8, int maxDepth = kMaxJsonDepth);

// The same over text.
template <typename Json>
Json parseJson(std::string_view text, int maxDepth = kMaxJsonDepth) {
    return parseJson<Json>(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), maxDepth);
}

extern template nlohmann::ordered_json parseJson<nlohmann::ordered_json>(ByteView, int);
extern template nlohmann::json parseJson<nlohmann::json>(ByteView, int);
extern template SecureJson parseJson<SecureJson>(ByteView, int);

}  // namespace ostrel::crypto
