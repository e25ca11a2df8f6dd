#pragma once

#include <optional>
#include <string>

namespace ostrel::domain {

// The generator sheet offers random, passphrase ("Words") and PIN; nothing selects
// pronounceable.
enum class GeneratorMode { random, pronounceable, passphrase, pin };

// What to generate. The defaults are the generator sheet's initial settings.
struct GeneratorSettings {
    // What copyWith replaces; an absent member keeps the current value.
    struct Changes {
        std::optional<GeneratorMode> mode;
        std::optional<int> length;
        std::optional<int> wordCount;
        std::optional<bool> useUppercase;
        std::optional<bool> useDigits;
        std::optional<bool> useSymbols;
        std::optional<bool> excludeAmbiguous;
    };

    GeneratorMode mode = GeneratorMode::random;
    int length = 20;     // random, pronounceable, pin
    int wordCount = 5;   // passphrase
    std::string separator = "-";  // passphrase
    // Random: add upper-case letters. Pronounceable, passphrase: capitalise.
    bool useUppercase = true;
    // Random: add digits. Pronounceable, passphrase: append a number.
    bool useDigits = true;
    bool useSymbols = true;        // random
    bool excludeAmbiguous = true;  // random

    // The separator is always kept.
    GeneratorSettings copyWith(const Changes& changes) const {
        GeneratorSettings s = *this;
        s.mode = changes.mode.value_or(mode);
        s.length = changes.length.value_or(length);
        s.wordCount = changes.wordCount.value_or(wordCount);
        s.useUppercase = changes.useUppercase.value_or(useUppercase);
        s.useDigits = changes.useDigits.value_or(useDigits);
        s.useSymbols = changes.useSymbols.value_or(useSymbols);
        s.excludeAmbiguous = changes.excludeAmbiguous.value_or(excludeAmbiguous);
        return s;
    }

    bool operator==(const GeneratorSettings&) const = default;
};

}  // namespace ostrel::domain
