#include "link/base64.h"

#include <stdexcept>

#include "crypto/common/base64.h"
#include "link/link_error.h"

namespace ostrel::link {

namespace {

// The vault's codec, with its rejection reported in the protocol's error type.
template <typename Decode>
auto decodeOrFormatError(Decode&& decode) {
    try {
        return decode();
    } catch (const std::invalid_argument&) {
        throw FormatError("invalid base64");
    }
}

}  // namespace

std::string toBase64(ByteView bytes) { return crypto::toBase64(bytes); }

void appendBase64(Bytes& out, ByteView bytes) { crypto::appendBase64(out, bytes); }

Bytes fromBase64(std::string_view text) {
    return decodeOrFormatError([&] { return crypto::fromBase64(text); });
}

void appendFromBase64(Bytes& out, std::string_view text) {
    decodeOrFormatError([&] { crypto::appendFromBase64(out, text); });
}

}  // namespace ostrel::link
