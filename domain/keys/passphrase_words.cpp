/*
 * Picks the passphrase dictionary out of the full word list at compile time, so no filtering runs
 * in the program and a changed source list stops the build.
 */
#include "domain/keys/passphrase_words.h"

#include <array>
#include <iterator>

namespace ostrel::domain {
namespace {

// Generated at build time from keys/data/bip39-english.txt.
constexpr std::string_view kBip39English[] = {
#include "domain/keys/bip39_english_words.inc"
};
static_assert(std::size(kBip39English) == 2048);

consteval std::array<std::string_view, PassphraseWords::kCount> shortWords() {
    std::array<std::string_view, PassphraseWords::kCount> words{};
    std::size_t n = 0;
    for (std::string_view word : kBip39English) {
        // Once 1024 words are taken, the rest are passed over.
        if (n < words.size() && word.size() >= 4 && word.size() <= 7) words[n++] = word;
    }
    return words;
}

constexpr std::array<std::string_view, PassphraseWords::kCount> kWords = shortWords();
// Also catches a list that is too short, since unfilled slots stay empty and the last would not be
// "mistake".
static_assert(kWords.front() == "abandon" && kWords.back() == "mistake");

}  // namespace

std::span<const std::string_view, PassphraseWords::kCount> PassphraseWords::all() { return kWords; }

}  // namespace ostrel::domain
