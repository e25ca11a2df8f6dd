/*
 * Puts the crypto base64 decoders behind the link layer's own error: a rejected text, reported as
 * an exception by the appending form and as an empty optional by the raw one, becomes the same
 * FormatError.
 */
#include "link/base64.h"

#include <stdexcept>

#include "link/link_error.h"

namespace ostrel::link {

namespace {

[[noreturn]] void invalid() { throw FormatError("invalid base64"); }

}  // namespace

Bytes fromBase64(std::string_view text) {
    Bytes out;
    appendFromBase64(out, text);
    return out;
}

void appendFromBase64(Bytes& out, std::string_view text) {
    try {
        crypto::appendFromBase64(out, text);
    } catch (const std::invalid_argument&) {
        invalid();
    }
}

std::size_t base64::decodeInto(std::uint8_t* out, std::string_view text) {
    const std::optional<std::size_t> written = crypto::base64::decodeInto(out, text);
    if (!written) invalid();
    return *written;
}

}  // namespace ostrel::link
