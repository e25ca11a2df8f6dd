#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace ostrel::domain {

// The passphrase generator's dictionary: the first 1024 words of four to seven letters of
// the BIP-39 English list, in that list's order ("abandon" to "mistake"), so each word
// carries exactly 10 bits.
class PassphraseWords {
public:
    static constexpr std::size_t kCount = 1024;

    static std::span<const std::string_view, kCount> all();
};

}  // namespace ostrel::domain
