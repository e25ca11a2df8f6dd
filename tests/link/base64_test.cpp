#include <gtest/gtest.h>

#include <string>

#include "crypto/common/base64.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/base64.h"
#include "link/link_error.h"

namespace ostrel::link {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool decodes(std::string_view text) {
    try {
        fromBase64(text);
        return true;
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "invalid base64");
        return false;
    }
}

// The arithmetic that stands in for a table, checked against the alphabet itself: every
// one of the 64 values and every one of the 256 bytes.
TEST(Base64Test, EveryValueAndEveryByte) {
    for (std::size_t v = 0; v < 64; ++v) {
        const Bytes three{static_cast<std::uint8_t>(v << 2), 0, 0};
        EXPECT_EQ(toBase64(three)[0], kAlphabet[v]) << v;
    }
    for (int c = 0; c < 256; ++c) {
        const std::string text = std::string("AAA") + static_cast<char>(c);
        EXPECT_EQ(decodes(text), kAlphabet.find(static_cast<char>(c)) != std::string_view::npos || c == '=') << c;
        // And at every place of the blocks that long texts are read in.
        const bool inAlphabet = kAlphabet.find(static_cast<char>(c)) != std::string_view::npos;
        for (std::size_t at = 0; at < 28; ++at) {
            std::string longer(32, 'A');
            longer[at] = static_cast<char>(c);
            EXPECT_EQ(decodes(longer), inAlphabet) << c << " at " << at;
        }
    }
}

// The same texts as the vault's codec, both ways, for every length around the padding.
TEST(Base64Test, AgreesWithTheVaultCodec) {
    crypto::DefaultCryptoBackend backend;
    for (std::size_t n = 0; n < 300; ++n) {
        const Bytes bytes = backend.randomBytes(n);
        const std::string text = toBase64(bytes);
        ASSERT_EQ(text, crypto::toBase64(bytes)) << n;
        EXPECT_EQ(text.size(), base64::encodedLength(n));
        EXPECT_EQ(fromBase64(text), bytes) << n;
        Bytes appended = toBytes("x");
        appendBase64(appended, bytes);
        EXPECT_EQ(toText(appended), "x" + text);
        // Decoding where the text lies, as the envelope does.
        Bytes inPlace = toBytes(text);
        const std::size_t written =
            base64::decodeInto(inPlace.data(), std::string_view(reinterpret_cast<const char*>(inPlace.data()), text.size()));
        EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(written)), bytes) << n;
    }
}

// A payload's text written over the payload itself, from wherever it starts at or
// after its text.
TEST(Base64Test, EncodesWhereTheBytesLie) {
    crypto::DefaultCryptoBackend backend;
    for (std::size_t shift : {0, 1, 9, 40}) {
        for (std::size_t n = 0; n < 200; ++n) {
            const Bytes bytes = backend.randomBytes(n);
            Bytes buffer(7 + shift + base64::encodedLength(n) + n, 0xee);
            std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(7 + shift));
            base64::encodeWhereItLies(buffer.data(), 7, 7 + shift, n);
            EXPECT_EQ(toText(ByteView(buffer).subspan(7, base64::encodedLength(n))), toBase64(bytes)) << shift << " " << n;
            EXPECT_EQ(buffer[6], 0xee);
        }
    }
}

TEST(Base64Test, StrictTable) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},      {"AA==", true},     {"AAA=", true},     {"AAAA", true},    {"AB==", false},
        {"AAB=", false}, {"A", false},       {"AA", false},      {"AA=", false},    {"A===", false},
        {"====", false}, {"AA==AAAA", false}, {"AA=A", false},   {"AAA=AAAA", false}, {"AA A", false},
        {"AAAA\n", false}, {"-_AA", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodes(c.text), c.valid) << c.text;
    Bytes out = toBytes("kept");
    EXPECT_THROW(appendFromBase64(out, "AB=="), FormatError);
    EXPECT_EQ(toText(out), "kept");
}

}  // namespace
}  // namespace ostrel::link
