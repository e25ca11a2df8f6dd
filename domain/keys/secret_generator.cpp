/*
 * Turns generator settings into a secret string together with an entropy estimate. generate picks
 * one routine by mode; each routine raises too small a length or word count to its own minimum,
 * draws its choices through below, and adds up log2 of the number of options per choice. The
 * estimate therefore holds only while the choices stay uniform and independent. Grading is
 * separate: strengthOf takes the bits from the result.
 */
#include "domain/keys/secret_generator.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "domain/keys/passphrase_words.h"

namespace ostrel::domain {
namespace {

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.?/";
// Characters easily mistaken for one another when read or typed.
constexpr std::string_view kAmbiguous = "0O1lI|`'\"~,;:.";
constexpr std::string_view kConsonants = "bcdfghjklmnpqrstvwxz";
constexpr std::string_view kVowels = "aeiou";

// Works on ASCII only, so the result does not depend on the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

GeneratedValue SecretGenerator::generate(const GeneratorSettings& settings) {
    switch (settings.mode) {
    case GeneratorMode::random: return random(settings);
    case GeneratorMode::pronounceable: return pronounceable(settings);
    case GeneratorMode::passphrase: return passphrase(settings);
    case GeneratorMode::pin: return pin(settings);
    }
    // Reached only when the mode holds a value outside the four enumerators, for example after a
    // cast from an integer.
    return random(settings);
}

std::string SecretGenerator::alphabetFor(const GeneratorSettings& settings) {
    std::string alphabet(kLower);
    if (settings.useUppercase) alphabet += kUpper;
    if (settings.useDigits) alphabet += kDigits;
    if (settings.useSymbols) alphabet += kSymbols;
    if (settings.excludeAmbiguous) {
        std::erase_if(alphabet, [](char c) { return kAmbiguous.find(c) != std::string_view::npos; });
    }
    return alphabet.empty() ? std::string(kLower) : alphabet;
}

// A value on a boundary gets the higher grade, so exactly 60 bits is strong.
GeneratedStrength SecretGenerator::strengthOf(double bits) {
    if (bits < 40) return GeneratedStrength::weak;
    if (bits < 60) return GeneratedStrength::fair;
    if (bits < 80) return GeneratedStrength::strong;
    return GeneratedStrength::excellent;
}

std::uint32_t SecretGenerator::below(std::uint32_t n) {
    if (n <= 1) return 0;
    std::size_t k = 1;
    // 64 bits wide because an n above 2^24 needs four bytes, and 2^32 does not fit in 32 bits.
    std::uint64_t range = 256;
    while (range < n) {
        range *= 256;
        ++k;
    }
    // For n = 1000, two bytes give 65536 values and the limit is 65000. Reducing the top 536 as
    // well would favour the results 0 to 535. The limit is more than half the range, so redraws
    // are few.
    const std::uint64_t limit = range - range % n;
    for (;;) {
        const Bytes drawn = m_backend.randomBytes(k);
        std::uint64_t v = 0;
        for (std::uint8_t b : drawn) v = (v << 8) | b;
        if (v < limit) return static_cast<std::uint32_t>(v % n);
    }
}

GeneratedValue SecretGenerator::random(const GeneratorSettings& settings) {
    const std::string alphabet = alphabetFor(settings);
    const int n = std::max(settings.length, 1);
    GeneratedValue result;
    result.value.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        result.value.push_back(alphabet[below(static_cast<std::uint32_t>(alphabet.size()))]);
    }
    // Each position is drawn independently, so a character class that is switched on may still be
    // absent. The default 20 characters from 77 give about 125 bits.
    result.bits = n * std::log2(static_cast<double>(alphabet.size()));
    return result;
}

GeneratedValue SecretGenerator::pronounceable(const GeneratorSettings& settings) {
    const int n = std::max(settings.length, 2);
    GeneratedValue result;
    for (int i = 0; i < n; ++i) {
        const std::string_view letters = i % 2 == 0 ? kConsonants : kVowels;
        result.value.push_back(letters[below(static_cast<std::uint32_t>(letters.size()))]);
        result.bits += std::log2(static_cast<double>(letters.size()));
    }
    // Capitalising follows a fixed rule, so it adds no bits.
    if (settings.useUppercase) result.value.front() = upper(result.value.front());
    if (settings.useDigits) {
        // Always two digits, so 7 becomes "07"; they come on top of the requested length.
        const std::uint32_t number = below(100);
        result.value.push_back(static_cast<char>('0' + number / 10));
        result.value.push_back(static_cast<char>('0' + number % 10));
        result.bits += std::log2(100.0);
    }
    return result;
}

GeneratedValue SecretGenerator::passphrase(const GeneratorSettings& settings) {
    const int w = std::max(settings.wordCount, 2);
    const auto words = PassphraseWords::all();
    GeneratedValue result;
    for (int i = 0; i < w; ++i) {
        std::string word(words[below(static_cast<std::uint32_t>(words.size()))]);
        if (settings.useUppercase) word.front() = upper(word.front());
        if (i > 0) result.value += settings.separator;
        result.value += word;
    }
    // Words may repeat, so each counts in full: the default five give 50 bits, and the number
    // below brings that to about 59.97, still graded fair.
    result.bits = w * std::log2(static_cast<double>(words.size()));
    if (settings.useDigits) {
        result.value += settings.separator;
        // Not padded: 7 is appended as "7".
        result.value += std::to_string(below(1000));
        result.bits += std::log2(1000.0);
    }
    return result;
}

GeneratedValue SecretGenerator::pin(const GeneratorSettings& settings) {
    const int n = std::max(settings.length, 3);
    GeneratedValue result;
    // Building text rather than a number keeps leading zeros.
    for (int i = 0; i < n; ++i) result.value.push_back(static_cast<char>('0' + below(10)));
    result.bits = n * std::log2(10.0);
    return result;
}

}  // namespace ostrel::domain
