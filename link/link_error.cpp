/*
 * Turns an error into display text by its dynamic type, so a prefix such as FormatError's survives
 * a catch by base reference.
 */
#include "link/link_error.h"

#include "crypto/primitives/crypto_errors.h"

namespace ostrel::link {

std::string printedForm(const std::exception& error) {
    if (const auto* own = dynamic_cast<const LinkError*>(&error)) return own->toString();
    if (const auto* crypto = dynamic_cast<const crypto::OstrelCryptoError*>(&error)) return crypto->toString();
    return error.what();
}

std::string printedForm(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the stored exception's type is recovered; the pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return printedForm(e);
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace ostrel::link
