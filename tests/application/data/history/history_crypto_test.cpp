/*
 * Fixes the stored format of history events and the way unreadable ones are handled. A key is
 * derived from a secret, the event's JSON is encrypted under it with constant associated data, and
 * open reverses this, giving no event when decryption or parsing fails. Tests that need odd JSON
 * seal it themselves, so it gets past decryption.
 */
#include <gtest/gtest.h>

#include "application/data/history/history_crypto.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace ostrel {
namespace {

using crypto::SecureBytes;
using Json = nlohmann::ordered_json;

// Bytes count up from start: secretOf(0) is 00..1f and secretOf(1) is 01..20, two different
// secrets of equal length.
SecureBytes secretOf(std::uint8_t start) {
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
    return SecureBytes::take(std::move(bytes));
}

class HistoryCryptoTest : public ::testing::Test {
protected:
    // Must stay above historyCrypto, which is constructed from it.
    crypto::DefaultCryptoBackend backend;
    HistoryCrypto historyCrypto{backend};
    SecureBytes secret = secretOf(0);

    // Uses the same key and associated data as seal, so when open rejects the result, the JSON is
    // the cause.
    HistoryRecord sealJson(const std::string& text) {
        SecureBytes key = historyCrypto.key(secret);
        return HistoryRecord{"0123456789abcdef01234567",
                             backend.aeadEncrypt(toBytes(text), key, toBytes(HistoryCrypto::kAssociatedData))};
    }
};

TEST_F(HistoryCryptoTest, KeyAndAssociatedDataAreFixed) {
    // HKDF-SHA-512(ikm = 00..1f, salt = empty, info = "ostrel/history-key"), computed apart.
    EXPECT_EQ(toHex(historyCrypto.key(secret).bytes()),
              "10a56b1d5e630c75006188650220fdd8b697b1ffced0b41bbcb2eedf05c9608d");

    // The two unset optionals leave no entry in the JSON expected below; they are not written as
    // null.
    const HistoryEvent event{"0123456789abcdef01234567", HistoryKind::linked, 1700000000000, true, "Laptop",
                             std::nullopt, "Wi-Fi", std::nullopt};
    const HistoryRecord record = historyCrypto.seal(event, secret);
    EXPECT_EQ(record.id, event.id);
    // Sealing adds 40 bytes to the JSON, whatever its length.
    EXPECT_EQ(record.sealed.size(), 24 + event.toJson().dump().size() + 16);
    // Anyone holding the key and the literal associated data reads the plain JSON.
    SecureBytes key = historyCrypto.key(secret);
    EXPECT_EQ(toText(backend.aeadDecrypt(record.sealed, key, toBytes("ostrel/history-event"))),
              R"({"k":"linked","at":1700000000000,"ok":true,"pn":"Laptop","t":"Wi-Fi"})");
    EXPECT_EQ(historyCrypto.open(record, secret), event);
}

TEST_F(HistoryCryptoTest, UnreadableRowsOpenToNone) {
    const HistoryEvent event{"0123456789abcdef01234567", HistoryKind::shared, 5, true, "Phone", "ABCD", std::nullopt,
                             "2 items"};
    HistoryRecord record = historyCrypto.seal(event, secret);
    EXPECT_FALSE(historyCrypto.open(record, secretOf(1)).has_value());
    // One flipped bit in the first byte, inside the record or in the last byte must each make
    // authentication fail.
    for (std::size_t i : {std::size_t{0}, std::size_t{30}, record.sealed.size() - 1}) {
        HistoryRecord damaged = record;
        damaged.sealed[i] ^= 0x01;
        EXPECT_FALSE(historyCrypto.open(damaged, secret).has_value());
    }
    // These all decrypt correctly and fail on content: a missing time or kind, a value of the
    // wrong type, an array, or text that is not JSON.
    for (const char* text : {R"({"k":"linked"})", R"({"k":3,"at":1})", R"({"at":1})", R"([1])", "not json",
                             R"({"k":"linked","at":"1"})", R"({"k":"linked","at":1,"ok":"yes"})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(historyCrypto.open(sealJson(text), secret).has_value());
    }
}

TEST_F(HistoryCryptoTest, LenientKindAndMissingOk) {
    const auto unknown = historyCrypto.open(sealJson(R"({"k":"teleported","at":7})"), secret);
    ASSERT_TRUE(unknown.has_value());
    // An unknown kind name falls back to synced and keeps the event, whereas a kind that is not
    // text rejects it above.
    EXPECT_EQ(unknown->kind, HistoryKind::synced);
    // A missing "ok" counts as success, so a failure has to be stored as false explicitly, as in
    // the next record.
    EXPECT_TRUE(unknown->ok);
    EXPECT_EQ(unknown->at, 7);
    const auto failed = historyCrypto.open(sealJson(R"({"k":"received","at":7,"ok":false,"d":"1 item"})"), secret);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->kind, HistoryKind::received);
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->detail, "1 item");
}

}  // namespace
}  // namespace ostrel
