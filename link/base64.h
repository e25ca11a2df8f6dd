#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/common/base64.h"
#include "crypto/primitives/bytes.h"

namespace ostrel::link {

// The one base64 codec (crypto/common/base64.h) as the protocols read it: a text that
// does not decode is FormatError "invalid base64", as every other defect of a message.

using crypto::appendBase64;
using crypto::toBase64;
Bytes fromBase64(std::string_view text);
// fromBase64, appended to a byte buffer; on failure the buffer is left as it was.
void appendFromBase64(Bytes& out, std::string_view text);

namespace base64 {

using crypto::base64::encodedLength;
using crypto::base64::encodeInto;
using crypto::base64::encodeWhereItLies;
// crypto::base64::decodeInto, with FormatError for a text that is not strictly valid
// (`out` then holds junk).
std::size_t decodeInto(std::uint8_t* out, std::string_view text);

}  // namespace base64

}  // namespace ostrel::link
