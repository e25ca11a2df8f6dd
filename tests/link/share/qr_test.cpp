/*
 * Pins down the text of the QR handshake messages and the opening of payloads sealed under a short
 * code. The message tests compare exact encodings, then feed good and bad texts to tryParse. The
 * transfer tests seal with the fixture's sender half and open with the code under test, expecting
 * the payload back or one uniform failure.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/crypto_errors.h"
#include "link/share/qr_handshake_message.h"
#include "link/share/qr_transfer.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using test::runTask;

TEST(QrHandshakeMessageTest, EncodesEachPhaseInItsOrder) {
    QrHandshakeMessage bootstrap;
    bootstrap.hosts = {"192.168.1.20", "fe80::1"};
    bootstrap.port = 40123;
    bootstrap.nonce = "n1";
    // The key order is part of the expected text, and the optional fields left empty are omitted
    // rather than written as empty strings.
    EXPECT_EQ(bootstrap.encode(), R"(OQH1:{"p":1,"h":["192.168.1.20","fe80::1"],"pt":40123,"n":"n1"})");
    EXPECT_EQ(QrHandshakeMessage::tryParse(bootstrap.encode()), bootstrap);
    bootstrap.bluetoothToken = "bt";
    bootstrap.bindingSecret = "c2VjcmV0";
    bootstrap.hotspotName = "Ostrel-1";
    bootstrap.hotspotPassphrase = "pass";
    EXPECT_EQ(bootstrap.encode(),
              R"(OQH1:{"p":1,"h":["192.168.1.20","fe80::1"],"pt":40123,"bt":"bt","s":"c2VjcmV0","hs":"Ostrel-1","hp":"pass","n":"n1"})");
    EXPECT_EQ(QrHandshakeMessage::tryParse(bootstrap.encode()), bootstrap);

    const QrHandshakeMessage code = QrHandshakeMessage::codeMessage("482910", "n2");
    EXPECT_EQ(code.encode(), R"(OQH1:{"p":2,"c":"482910","n":"n2"})");
    const auto parsed = QrHandshakeMessage::tryParse(code.encode());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->code, "482910");
    EXPECT_EQ(parsed->nonce, "n2");
    // Fields of the first phase keep their defaults when a code message is parsed.
    EXPECT_TRUE(parsed->hosts.empty());
    EXPECT_EQ(parsed->port, 0);
}

TEST(QrHandshakeMessageTest, ParseTable) {
    // A first-phase message needs some way to reach the sender: an empty host list fails alone but
    // passes with a "bt" token, and "hs" passes with no list at all. The port must be a number
    // that fits, so "8080" in quotes and 70000 both fail, and a nonce is required in both phases.
    const struct {
        const char* text;
        bool parses;
    } cases[] = {
        {R"(OQH1:{"p":1,"h":[],"pt":1,"n":"x"})", false},
        {R"(OQH1:{"p":1,"h":[],"pt":1,"bt":"t","n":"x"})", true},
        {R"(OQH1:{"p":1,"pt":1,"hs":"wifi","n":"x"})", true},
        {R"(OQH1:{"p":1,"h":["a"],"pt":"8080","n":"x"})", false},
        {R"(OQH1:{"p":1,"h":["a"],"pt":8080})", false},
        {R"(OQH1:{"p":1,"h":[5],"pt":8080,"n":"x"})", false},
        {R"(OQH1:{"p":1,"h":"a","pt":8080,"n":"x"})", false},
        {R"(OQH1:{"p":1,"h":["a"],"pt":8080,"bt":7,"n":"x"})", false},
        {R"(OQH1:{"p":1,"h":["a"],"pt":70000,"n":"x"})", false},
        {R"(OQH1:{"p":2,"c":"1","n":"x"})", true},
        {R"(OQH1:{"p":2,"n":"x"})", false},
        {R"(OQH1:{"p":2,"c":1,"n":"x"})", false},
        {R"(OQH1:{"p":3,"c":"1","n":"x"})", false},
        {R"(OQH1:{"p":"2","c":"1","n":"x"})", false},
        {R"(OQH1:{"c":"1","n":"x"})", false},
        {R"(oqh1:{"p":2,"c":"1","n":"x"})", false},
        {R"(OQH1:[{"p":2,"c":"1","n":"x"}])", false},
        {R"(OQH1:{"p":2,"c":"1","n":"x")", false},
        {"OQH1:", false},
        {"https://example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(QrHandshakeMessage::tryParse(c.text).has_value(), c.parses) << c.text;
    // Only the prefix counts here, and its case matters; the rest may be something tryParse
    // refuses.
    EXPECT_TRUE(QrHandshakeMessage::looksLikeMessage("OQH1:anything"));
    EXPECT_FALSE(QrHandshakeMessage::looksLikeMessage("oqh1:"));
}

class QrTransferTest : public ::testing::Test {
protected:
    testing::FixedBackend backend;
    // The sender's side, which this system never plays.
    Bytes sealFor(const std::string& code, const Bytes& plain) {
        // The key comes from the same derivation the receiver uses, and the label passed as
        // associated data must match on both sides or opening fails.
        const crypto::SecureBytes key = QrTransfer::keyFor(backend, code);
        return backend.aeadEncrypt(plain, key, toBytes("ostrel/qr-transfer"));
    }
    // Any other exception escapes and fails the test, so every refusal must be a DecryptionFailure
    // with the same text, whether the code, the bytes or the contents were wrong.
    bool opens(Bytes sealed, const std::string& code) {
        try {
            runTask(QrTransfer::open(backend, std::move(sealed), code));
            return true;
        } catch (const crypto::DecryptionFailure& e) {
            EXPECT_STREQ(e.what(), "authentication failed");
            return false;
        }
    }
};

TEST_F(QrTransferTest, OpensWithTheCodeOnly) {
    const SharePayload payload{ShareScope::secrets, {ShareNode{"Wi-Fi", "secret", "", std::nullopt, {}, {}}}, "Phone", 9, std::nullopt};
    const Bytes sealed = sealFor("482910", payload.encode());
    EXPECT_EQ(runTask(QrTransfer::open(backend, sealed, "482910")), payload);
    EXPECT_FALSE(opens(sealed, "482911"));
    Bytes flipped = sealed;
    // Flips a single bit, which is enough for authentication to fail under the right code.
    flipped[30] ^= 4;
    EXPECT_FALSE(opens(flipped, "482910"));
    EXPECT_FALSE(opens(Bytes(39, 0), "482910"));
    // From here the seal and code are right and only the contents are bad: text that is not JSON,
    // a version other than 1, and bytes that are not valid UTF-8.
    EXPECT_FALSE(opens(sealFor("1", toBytes("not json")), "1"));
    EXPECT_FALSE(opens(sealFor("1", toBytes(R"({"v":2})")), "1"));
    EXPECT_FALSE(opens(sealFor("1", Bytes{0xff, 0xfe}), "1"));
}

// Guards the derivation itself: the other tests take their sealing key from keyFor, so a change
// made to both sides at once would still let them pass.
TEST_F(QrTransferTest, KnownAnswerKey) {
    // HKDF-SHA-512 of "482910" under the QR-transfer label, computed independently.
    EXPECT_EQ(toHex(QrTransfer::keyFor(backend, "482910").bytes()), "8f0918625017335559b3864e403fd8580ff7a86c4cc03efeee3a5dc54764ba04");
}

}  // namespace
}  // namespace ostrel::link
