/*
 * Builds the sentences that depend on a count, switching noun and verb together so that one and
 * several both read correctly.
 */
#include "application/features/sharing/controller/sharing_texts.h"

namespace ostrel {

std::string SharingTexts::notSent(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " item" : " items") + " could not be read and " +
           (count == 1 ? "was" : "were") + " not sent.";
}

// With 1 and nothingAdded it gives "Nothing was added: 1 secret is already in your vault."
std::string SharingTexts::skipped(std::size_t count, bool nothingAdded) {
    const std::string secrets = std::to_string(count) + (count == 1 ? " secret" : " secrets");
    if (nothingAdded) return "Nothing was added: " + secrets + (count == 1 ? " is" : " are") + " already in your vault.";
    return secrets + " already in your vault " + (count == 1 ? "was" : "were") + " skipped.";
}

}  // namespace ostrel
