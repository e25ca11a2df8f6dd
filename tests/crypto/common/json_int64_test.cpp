/*
 * Checks that jsonInt64() gives a value only for a JSON integer within the signed 64-bit range,
 * and std::nullopt for everything else, from both JSON types.
 */
#include <gtest/gtest.h>

#include <limits>

#include "crypto/common/json_int64.h"
#include "crypto/common/secure_json.h"

namespace ostrel::crypto {
namespace {

TEST(JsonInt64, OnlyIntegersThatFitSignedSixtyFourBits) {
    using Json = nlohmann::ordered_json;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // 9223372036854775808 is one above kMax: it fits an unsigned 64-bit integer, but a plain cast
    // would wrap it to kMin. 1.0 and 1e3 are whole numbers, yet they parse as floating point.
    const std::pair<const char*, std::optional<std::int64_t>> table[] = {
        {"0", 0}, {"-1", -1}, {"9223372036854775807", kMax}, {"-9223372036854775808", kMin},
        {"9223372036854775808", std::nullopt}, {"18446744073709551615", std::nullopt},
        {"1.0", std::nullopt}, {"1e3", std::nullopt}, {"\"12\"", std::nullopt}, {"true", std::nullopt},
        {"null", std::nullopt}, {"[1]", std::nullopt},
    };
    for (const auto& [text, expected] : table) {
        EXPECT_EQ(jsonInt64(Json::parse(text)), expected) << text;
        EXPECT_EQ(jsonInt64(SecureJson::parse(text)), expected) << text;
    }
}

}  // namespace
}  // namespace ostrel::crypto
