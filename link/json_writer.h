#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/primitives/bytes.h"

namespace ostrel::link::json {

// Compact JSON text, byte for byte what nlohmann's dump() writes, but with runs of plain
// text copied whole: a payload of many megabytes is written in one pass.

// The quoted, escaped form of a UTF-8 text. FormatError when the text is not UTF-8.
void appendString(Bytes& out, std::string_view text);
// The compact text of a value that sits inside `depth` containers. FormatError for a
// text that is not UTF-8 or nesting deeper than the readers accept (kMaxDepth): nothing
// is written that could not be read back.
void appendValue(Bytes& out, const nlohmann::ordered_json& value, std::size_t depth = 0);
void appendValue(Bytes& out, const nlohmann::json& value, std::size_t depth = 0);

}  // namespace ostrel::link::json
