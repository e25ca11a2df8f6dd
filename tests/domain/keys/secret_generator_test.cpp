/*
 * Tests how secrets are generated from random bytes by replacing the random source with a script,
 * so each byte can be traced to a character, word or number. Bytes go through below, which turns
 * them into an unbiased index, and generate uses these indices according to the mode and settings.
 * Later tests cover the entropy and its grade, and compare the word list with its source file. The
 * last test uses the real backend, where only properties of the output can be checked. The order
 * and size of draws are part of what is tested, so changing either means rewriting the scripts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/primitives/default_crypto_backend.h"
#include "domain/keys/passphrase_words.h"
#include "domain/keys/secret_generator.h"

namespace ostrel::domain {

// Gives the tests a way to call below directly. It stands outside the unnamed namespace, because a
// friend declaration in ostrel::domain could not name a type declared inside one.
struct SecretGeneratorTestAccess {
    static std::uint32_t below(SecretGenerator& g, std::uint32_t n) { return g.below(n); }
};

namespace {

// Hands out scripted bytes in order and records the size of every draw. Running out of
// script fails the test; with `fill` set it answers every draw with that byte instead.
class ScriptedRandom : public crypto::CryptoBackend {
public:
    // Bytes still to be handed out, taken from the front; a test can check that it is empty to
    // prove that every byte was used.
    std::deque<std::uint8_t> script;
    // Consulted only once the script is empty, so one draw may mix scripted bytes with this one.
    std::optional<std::uint8_t> fill;
    // Holds one entry per call with the number of bytes asked for, so a redraw shows up as an
    // extra entry.
    std::vector<std::size_t> draws;

    Bytes randomBytes(std::size_t n) override {
        // Recorded before any byte is taken, so a draw that runs out of script is still listed.
        draws.push_back(n);
        Bytes out;
        for (std::size_t i = 0; i < n; ++i) {
            if (script.empty()) {
                if (!fill) throw std::logic_error("random script exhausted");
                out.push_back(*fill);
                continue;
            }
            out.push_back(script.front());
            script.pop_front();
        }
        return out;
    }

    Bytes aeadEncrypt(ByteView, const crypto::SecureBytes&, ByteView, std::optional<ByteView>) override { unused(); }
    Bytes aeadDecrypt(ByteView, const crypto::SecureBytes&, ByteView) override { unused(); }
    Bytes blake2b(ByteView, std::size_t) override { unused(); }
    crypto::SecureBytes hkdf(ByteView, ByteView, ByteView) override { unused(); }
    crypto::SecureBytes argon2id(const crypto::KdfParams&, ByteView, ByteView) override { unused(); }
    crypto::SecureBytes x25519(const crypto::SecureBytes&, ByteView) override { unused(); }
    crypto::AsymmetricKeyPair generateX25519KeyPair() override { unused(); }
    crypto::AsymmetricKeyPair generateEd25519KeyPair() override { unused(); }
    crypto::AsymmetricKeyPair ed25519FromSeed(ByteView) override { unused(); }
    Bytes sign(ByteView, const crypto::SecureBytes&, ByteView) override { unused(); }
    // Cannot use unused() like the others: an exception leaving a noexcept function would end the
    // whole test program.
    bool verify(ByteView, ByteView, ByteView) noexcept override { return false; }

private:
    // Marked noreturn so that the overrides above may call it without returning a value.
    [[noreturn]] static void unused() { throw std::logic_error("not used by the generator"); }
};

class SecretGeneratorTest : public ::testing::Test {
protected:
    // Declared before the generator because members are constructed in declaration order and the
    // generator is built from it. Each test gets a fresh fixture, so script, fill and draws never
    // carry over.
    ScriptedRandom rng;
    SecretGenerator generator{rng};

    // Replaces what is left of an earlier script instead of adding to it.
    void script(std::initializer_list<std::uint8_t> bytes) { rng.script.assign(bytes.begin(), bytes.end()); }
    std::uint32_t below(std::uint32_t n) { return SecretGeneratorTestAccess::below(generator, n); }
};

// Switches the exclusion of look-alike characters along with the character classes. False
// therefore leaves all 26 lower-case letters, and true gives the 77-character alphabet. Length,
// mode and word count keep their defaults.
GeneratorSettings allFlags(bool on) {
    return GeneratorSettings{}.copyWith(
        {.useUppercase = on, .useDigits = on, .useSymbols = on, .excludeAmbiguous = on});
}

TEST_F(SecretGeneratorTest, BelowDrawsWholeBytesAndRejectsTheBiasedTail) {
    struct Case {
        std::uint32_t n;
        std::vector<std::uint8_t> script;
        std::uint32_t expected;
        std::vector<std::size_t> draws;
    };
    // A draw takes as many bytes as are needed to cover n values, and is repeated when it reaches
    // the largest multiple of n that fits. For 1000 that takes two bytes and the limit is 65000:
    // 64999 gives 999, while 65000 would favour the low results. With n of 0 or 1 there is nothing
    // to choose, so the result is 0 and no byte is drawn.
    const std::vector<Case> cases = {
        {0, {}, 0, {}},
        {1, {}, 0, {}},
        {2, {0xFF}, 1, {1}},
        {256, {0xFF}, 255, {1}},  // 256 divides 256: nothing is ever rejected
        {256, {0x00}, 0, {1}},
        {77, {230}, 76, {1}},                 // limit 231
        {77, {231, 255, 77}, 0, {1, 1, 1}},   // 231 and 255 are redrawn
        {257, {0x01, 0x01}, 0, {2}},          // two bytes, big-endian: 257
        {1000, {0xFD, 0xE7}, 999, {2}},       // 64999 is the last accepted value
        {1000, {0xFD, 0xE8, 0xFF, 0xFF, 0x03, 0xE9}, 1, {2, 2, 2}},  // 65000 and 65535 redrawn; 1001
        {1024, {0xFF, 0xFF}, 1023, {2}},
        {65537, {0x01, 0x00, 0x01}, 0, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        rng.script.assign(c.script.begin(), c.script.end());
        rng.draws.clear();
        EXPECT_EQ(below(c.n), c.expected);
        EXPECT_EQ(rng.draws, c.draws);
        // Leftover bytes would mean that a value was accepted too early.
        EXPECT_TRUE(rng.script.empty());
    }
}

TEST_F(SecretGeneratorTest, BelowIsUniformOverEveryAcceptedValue) {
    // Every one-byte value below the limit of 77 (231 values) maps three times onto each
    // result; no result is favoured.
    std::vector<int> hits(77, 0);
    // Stops at 231 because a higher byte is rejected and would need a second one, which the script
    // does not have.
    for (int v = 0; v < 231; ++v) {
        script({static_cast<std::uint8_t>(v)});
        ++hits[below(77)];
    }
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 3; }));
}

TEST_F(SecretGeneratorTest, AlphabetFollowsTheFlags) {
    const auto alphabet = [](bool upper, bool digits, bool symbols, bool exclude) {
        return SecretGenerator::alphabetFor(GeneratorSettings{}.copyWith(
            {.useUppercase = upper, .useDigits = digits, .useSymbols = symbols, .excludeAmbiguous = exclude}));
    };
    EXPECT_EQ(alphabet(false, false, false, false), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(alphabet(false, false, false, true), "abcdefghijkmnopqrstuvwxyz");
    EXPECT_EQ(alphabet(true, true, true, false),
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+[]{};:,.?/");
    // Exclusion removes l, I, O, 0 and 1 and the symbols ; : , and . from the alphabet. That
    // leaves 25 lower-case letters, 24 capitals, 8 digits and 20 symbols, which add up to 77.
    EXPECT_EQ(alphabet(true, true, true, true),
              "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*()-_=+[]{}?/");
    EXPECT_EQ(alphabet(true, false, false, false).size(), 52u);
    EXPECT_EQ(alphabet(false, true, false, true).size(), 33u);
    EXPECT_EQ(alphabet(false, false, true, true).size(), 45u);
    EXPECT_EQ(alphabet(true, true, true, true).size(), 77u);
}

TEST_F(SecretGeneratorTest, RandomPicksAlphabetCharactersInDrawOrder) {
    // With 25 lower-case letters, 24 is z and 25 is the first capital; 76 is the last symbol. Six
    // characters take seven draws because of the one rejected byte.
    script({0, 1, 24, 25, 76, 231, 154});
    const GeneratedValue v = generator.generate(allFlags(true).copyWith({.length = 6}));
    EXPECT_EQ(v.value, "abzA/a");  // 231 is redrawn; 154 % 77 = 0
    EXPECT_EQ(rng.draws.size(), 7u);
}

TEST_F(SecretGeneratorTest, EveryModeHasAMinimumLength) {
    // A zero byte is below every limit and always picks the first item, so the values show only
    // how many items were produced.
    rng.fill = 0;
    struct Case {
        GeneratorSettings settings;
        std::string value;
    };
    const GeneratorSettings plain = allFlags(false);
    // Lengths below the minimum are raised and do not fail: one character for random text, three
    // digits for a PIN, two words for a passphrase and two letters for pronounceable text. Zero
    // and negative lengths are treated alike.
    const std::vector<Case> cases = {
        {plain.copyWith({.length = 0}), "a"},
        {plain.copyWith({.length = 1}), "a"},
        {plain.copyWith({.length = -5}), "a"},
        {plain.copyWith({.length = 3}), "aaa"},
        {plain.copyWith({.mode = GeneratorMode::pin, .length = 2}), "000"},
        {plain.copyWith({.mode = GeneratorMode::pin, .length = 4}), "0000"},
        {plain.copyWith({.mode = GeneratorMode::passphrase, .wordCount = 1}), "abandon-abandon"},
        {plain.copyWith({.mode = GeneratorMode::passphrase, .wordCount = 0}), "abandon-abandon"},
        {plain.copyWith({.mode = GeneratorMode::passphrase, .wordCount = 3}), "abandon-abandon-abandon"},
        {plain.copyWith({.mode = GeneratorMode::pronounceable, .length = 1}), "ba"},
        {plain.copyWith({.mode = GeneratorMode::pronounceable, .length = 5}), "babab"},
    };
    for (const Case& c : cases) EXPECT_EQ(generator.generate(c.settings).value, c.value);
}

TEST_F(SecretGeneratorTest, PassphraseWordsCapitalsSeparatorAndNumber) {
    // Word indices are two big-endian bytes each; the number is two bytes below 65000.
    const GeneratorSettings words = GeneratorSettings{}.copyWith({.mode = GeneratorMode::passphrase, .wordCount = 3});
    // 0x03FF is 1023, the last word, and 0x0401 is 1025, which wraps to index 1. Since 1024
    // divides 65536, no word index is ever redrawn. The number is drawn after the words.
    script({0x00, 0x00, 0x03, 0xFF, 0x04, 0x01, 0x00, 0x07});
    EXPECT_EQ(generator.generate(words).value, "Abandon-Mistake-Ability-7");

    GeneratorSettings wifi = words;
    wifi.separator = "";
    // Indices 2, 3 and 4 pick the words; 0xFDE7 is 64999, the highest draw accepted for the
    // number, and gives 999.
    script({0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0xFD, 0xE7});
    EXPECT_EQ(generator.generate(wifi).value, "AbleAboutAbove999");
    EXPECT_EQ(wifi.copyWith({.wordCount = 4}).separator, "");
}

TEST_F(SecretGeneratorTest, PronounceableAlternatesConsonantsAndVowels) {
    // Consonants below 20 (limit 240), vowels below 5 (limit 255), the number below 100.
    script({0, 0, 19, 4, 240, 21, 5});
    const GeneratorSettings settings =
        GeneratorSettings{}.copyWith({.mode = GeneratorMode::pronounceable, .length = 5});
    EXPECT_EQ(generator.generate(settings).value, "Bazuc05");
    script({1, 2, 3, 4});
    EXPECT_EQ(generator.generate(settings.copyWith({.length = 4, .useUppercase = false, .useDigits = false})).value,
              "cifu");
}

// Bits are the sum of log2 of the choices at each step: 20 letters out of 26 give 94.009, and a
// word out of 1024 gives 10. A number adds 9.966 after words and 6.644 after pronounceable text.
// Capitals in a passphrase add nothing, since they are not a random choice. Three words with a
// number reach 39.966 and so stay just below the bound of 40.
TEST_F(SecretGeneratorTest, EntropyAndGrades) {
    rng.fill = 0;
    struct Case {
        const char* name;
        GeneratorSettings settings;
        double bits;
        GeneratedStrength grade;
    };
    const GeneratorSettings plain = allFlags(false);
    const GeneratorSettings words = plain.copyWith({.mode = GeneratorMode::passphrase});
    const GeneratorSettings wifi{.mode = GeneratorMode::passphrase, .length = 20, .wordCount = 3, .separator = ""};
    const std::vector<Case> cases = {
        {"lower-case 20", plain, 94.009, GeneratedStrength::excellent},
        {"lower-case 12", plain.copyWith({.length = 12}), 56.405, GeneratedStrength::fair},
        {"sheet default", GeneratorSettings{}, 125.336, GeneratedStrength::excellent},
        {"decoy password", GeneratorSettings{}.copyWith({.length = 16}), 100.269, GeneratedStrength::excellent},
        {"five words", words, 50.0, GeneratedStrength::fair},
        {"five words and a number", words.copyWith({.useDigits = true}), 59.966, GeneratedStrength::fair},
        {"decoy Wi-Fi", wifi, 39.966, GeneratedStrength::weak},
        {"four-digit PIN", plain.copyWith({.mode = GeneratorMode::pin, .length = 4}), 13.288, GeneratedStrength::weak},
        {"pronounceable 8", plain.copyWith({.mode = GeneratorMode::pronounceable, .length = 8}), 26.575,
         GeneratedStrength::weak},
        {"pronounceable 8 and digits",
         plain.copyWith({.mode = GeneratorMode::pronounceable, .length = 8, .useDigits = true}), 33.219,
         GeneratedStrength::weak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GeneratedValue v = generator.generate(c.settings);
        EXPECT_NEAR(v.bits, c.bits, 0.001);
        EXPECT_EQ(SecretGenerator::strengthOf(v.bits), c.grade);
    }
    // Exact comparison works here because log2 of 1024 is exactly 10.
    EXPECT_EQ(generator.generate(words).bits, 50.0);

    // Each bound belongs to the higher grade: 40 is already fair, 60 strong and 80 excellent.
    const std::vector<std::pair<double, GeneratedStrength>> bounds = {
        {0, GeneratedStrength::weak},       {39.999, GeneratedStrength::weak},
        {40, GeneratedStrength::fair},      {59.999, GeneratedStrength::fair},
        {60, GeneratedStrength::strong},    {79.999, GeneratedStrength::strong},
        {80, GeneratedStrength::excellent}, {500, GeneratedStrength::excellent},
    };
    for (const auto& [bits, grade] : bounds) EXPECT_EQ(SecretGenerator::strengthOf(bits), grade) << bits;
}

TEST(PassphraseWordsTest, AreTheFirstShortWordsOfTheBip39List) {
    std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/domain/keys/data/bip39-english.txt");
    ASSERT_TRUE(file.good());
    std::vector<std::string> expected;
    // Reading stops once the expected count is reached, so later words in the file are ignored
    // even if their length fits.
    for (std::string line; std::getline(file, line) && expected.size() < PassphraseWords::kCount;) {
        if (line.size() >= 4 && line.size() <= 7) expected.push_back(line);
    }
    const auto words = PassphraseWords::all();
    // An assertion, because the checks below read the front and back of the list.
    ASSERT_EQ(std::vector<std::string>(words.begin(), words.end()), expected);

    const std::vector<std::string_view> first = {"abandon", "ability", "able",   "about",  "above",
                                                 "absent",  "absorb",  "absurd", "abuse",  "access"};
    EXPECT_TRUE(std::equal(first.begin(), first.end(), words.begin()));
    EXPECT_EQ(words.back(), "mistake");
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    // Repeated words would lower the real entropy below the ten bits counted for each word.
    EXPECT_EQ(std::set<std::string_view>(words.begin(), words.end()).size(), 1024u);
}

TEST(SecretGeneratorRealBackendTest, DrawsOnlyFromTheAlphabetAndVaries) {
    crypto::DefaultCryptoBackend backend;
    SecretGenerator generator(backend);
    const GeneratorSettings settings;
    const std::string alphabet = SecretGenerator::alphabetFor(settings);
    std::set<std::string> seen;
    std::set<char> used;
    for (int i = 0; i < 100; ++i) {
        const std::string value = generator.generate(settings).value;
        ASSERT_EQ(value.size(), 20u);
        // Checks every character, so an index outside the alphabet or a wrong table is caught at
        // once.
        for (char c : value) ASSERT_NE(alphabet.find(c), std::string::npos) << value;
        used.insert(value.begin(), value.end());
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 100u);
    // A given character is missed by all 2000 draws with a chance of (76/77)^2000, about 4 in
    // 10^12, so a failure points to the generator and not to bad luck.
    EXPECT_EQ(used.size(), alphabet.size());  // 2000 draws over 77 characters reach them all

    const std::string pin = generator.generate(settings.copyWith({.mode = GeneratorMode::pin, .length = 6})).value;
    EXPECT_EQ(pin.size(), 6u);
    EXPECT_TRUE(std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace
}  // namespace ostrel::domain
