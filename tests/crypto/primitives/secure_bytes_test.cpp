/*
 * Checks how a secret buffer is owned, copied and wiped. Moving hands over the same memory,
 * cloning makes separate memory, and destroying overwrites the bytes and makes later reads throw.
 * The tests keep raw pointers to the buffer to see the memory itself and not just what the object
 * reports.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {
namespace {

TEST(SecureBytes, TakesOwnershipWithoutCopying) {
    Bytes raw{1, 2, 3, 4};
    const std::uint8_t* buffer = raw.data();
    SecureBytes s(std::move(raw));
    EXPECT_EQ(s.bytes().data(), buffer);
    EXPECT_EQ(s.toString(), "SecureBytes(4 bytes)");
}

TEST(SecureBytes, DestroyZeroFillsTheVeryBuffer) {
    SecureBytes s(Bytes(64, 0xAB));
    // Taken before destroy, because bytes() throws afterwards.
    const std::uint8_t* buffer = s.mutableData();
    s.destroy();
    EXPECT_TRUE(s.destroyed());
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(buffer[i], 0) << i;
    s.destroy();  // harmless
    EXPECT_EQ(s.toString(), "SecureBytes(destroyed)");
    EXPECT_THROW(s.bytes(), KeyDestroyedError);
    EXPECT_THROW(s.clone(), KeyDestroyedError);
}

TEST(SecureBytes, CloneIsIndependent) {
    SecureBytes a(Bytes{9, 9});
    SecureBytes b = a.clone();
    // If both shared one buffer, wiping the first would zero the second too.
    a.destroy();
    EXPECT_EQ(Bytes(b.bytes().begin(), b.bytes().end()), (Bytes{9, 9}));
}

TEST(SecureBytes, MoveLeavesTheSourceDestroyed) {
    SecureBytes a(Bytes{5});
    SecureBytes b(std::move(a));
    EXPECT_TRUE(a.destroyed());  // NOLINT(bugprone-use-after-move): defined state on purpose
    EXPECT_EQ(b.bytes()[0], 5);
}

TEST(SecureBytes, XorChecksDestroyedThenLength) {
    SecureBytes a(Bytes(32, 0x0F));
    SecureBytes b(Bytes(32, 0xF0));
    SecureBytes c = SecureBytes::xorOf(a, b);
    EXPECT_EQ(c.bytes()[0], 0xFF);
    EXPECT_EQ(a.bytes()[0], 0x0F);  // inputs untouched

    SecureBytes shorter(Bytes(31, 0));
    try {
        SecureBytes::xorOf(a, shorter);
        FAIL();
    } catch (const InvalidParametersError& e) {
        EXPECT_STREQ(e.what(), "cannot XOR buffers of different lengths (32 vs 31)");
    }
    // The lengths still differ, 32 against 31, so getting KeyDestroyedError shows that the
    // destroyed check goes first.
    shorter.destroy();
    EXPECT_THROW(SecureBytes::xorOf(a, shorter), KeyDestroyedError);
}

}  // namespace
}  // namespace ostrel::crypto
