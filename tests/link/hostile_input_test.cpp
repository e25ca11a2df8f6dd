// Every reader of outside bytes against the same hostile inputs: nesting far past the cap
// (closed properly, so that only the depth logic can refuse it) and bodies past the size
// caps that hold before anything is parsed.
#include <gtest/gtest.h>

#include <functional>

#include "link/json_fields.h"
#include "link/pairing/buffered_reader.h"
#include "link/pairing/handshake_offer.h"
#include "link/pairing/share_envelope.h"
#include "link/peer.h"
#include "link/share/qr_handshake_message.h"
#include "link/share/share_file.h"
#include "link/share/share_payload.h"
#include "link/share/share_request.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

// The form in which failureOf prints an exception: type name, colon, message.
constexpr const char* kTooDeep = "FormatError: JSON is nested too deeply";

// A depth of 3 gives "[[[]]]", which is valid JSON apart from how deep it goes.
std::string deepList(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// "{"n":"x","t":"folder","c":[ ... ]}" nested `depth` nodes deep.
std::string deepNodes(std::size_t depth) {
    // The innermost node has an empty child list. Each node costs two levels of JSON, an object
    // and a list, so 70 nodes are 140 levels.
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"n":"x","t":"folder","c":[)";
    for (std::size_t i = 0; i < depth; ++i) text += "]}";
    return text;
}

// Builds a share file bundle by hand with one attachment, so that payload and meta can be text the
// real writer would not produce. Lengths are four bytes with the highest first: 300 is written as
// 00 00 01 2C.
Bytes bundleOf(const std::string& payload, const std::string& meta) {
    Bytes out;
    const auto u32 = [&](std::size_t v) {
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    u32(payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    // One attachment follows; its id is preceded by a two-byte length, which is zero here.
    u32(1);
    out.push_back(0);
    out.push_back(0);  // an empty id
    u32(meta.size());
    out.insert(out.end(), meta.begin(), meta.end());
    u32(0);
    return out;
}

TEST(HostileInputTest, DepthAndSizeTableAgainstEveryReader) {
    testing::FixedBackend backend;
    auto laptop = testing::makeIdentity(backend, "Laptop");
    auto phone = testing::makeIdentity(backend, "Phone");
    // Not a structured binding: the lambdas below capture it, which clang 14 cannot compile.
    const auto receiver = testing::pairedSessions(backend, laptop, phone).second;
    // Seals the text with the receiver's own session key and associated data, so that opening
    // succeeds and the refusal has to come from reading the inner JSON.
    const auto inEnvelope = [&](const std::string& inner) {
        return backend.aeadEncrypt(toBytes(inner), receiver.sessionKey, ShareEnvelope::associatedData(receiver));
    };
    // 200,000 brackets, for readers whose size limits let that much through. Where the limit is
    // small the table uses 500 levels instead, about 1,000 bytes, so that the depth check answers
    // and not the size check.
    const std::string deep = deepList(100'000);
    const std::string largeName(5000, 'n');
    // A readable payload, so that the rows about meta get past it and fail on the meta.
    const std::string validPayload = R"({"v":1,"nd":[]})";

    // Outcomes are compared as whole texts, which shows which limit refused the input. The tree
    // rows bracket the node limit: 64 nodes are read, while 70 are refused with the node message
    // and not the JSON one. In the envelope row the depth error comes out as a HandshakeFailure
    // that says only that the envelope is malformed.
    const struct {
        const char* reader;
        std::function<void()> read;
        std::string outcome;  // the printed failure, "" when it reads
    } cases[] = {
        {"offer, deep", [&] { HandshakeOffer::decode(toBytes(R"({"e":"AA==","n":)" + deepList(500) + "}")); }, kTooDeep},
        {"offer, large", [&] { HandshakeOffer::decode(toBytes(R"({"n":")" + largeName + R"("})")); },
         "FormatError: handshake message is too large"},
        {"proof, deep", [&] { HandshakeProof::decode(toBytes(R"({"k":)" + deepList(500) + "}")); }, kTooDeep},
        {"proof, large", [&] { HandshakeProof::decode(toBytes(R"({"x":")" + largeName + R"("})")); },
         "FormatError: handshake message is too large"},
        {"request, deep", [&] { ShareRequest::decode(toBytes(R"({"d":)" + deepList(500) + "}")); }, kTooDeep},
        {"request, large", [&] { ShareRequest::decode(toBytes(R"({"d":")" + largeName + R"("})")); },
         "FormatError: request is too large"},
        {"payload, deep JSON", [&] { SharePayload::decode(toBytes(R"({"v":1,"x":)" + deep + "}")); }, kTooDeep},
        {"payload, deep tree", [&] { SharePayload::decode(toBytes(R"({"v":1,"nd":[)" + deepNodes(70) + "]}")); },
         "FormatError: share nodes are nested too deeply"},
        {"payload, deepest tree", [&] { SharePayload::decode(toBytes(R"({"v":1,"nd":[)" + deepNodes(64) + "]}")); },
         ""},  // read
        {"payload, deep field",
         [&] { SharePayload::decode(toBytes(R"({"v":1,"nd":[{"n":"x","t":"secret","f":[{"v":)" + deep + "}]}]}")); },
         kTooDeep},
        {"node", [&] { ShareNode::fromJson(JsonTree::parse(deepNodes(70))); },
         "FormatError: share nodes are nested too deeply"},
        {"share file, deep payload", [&] { ShareFile::readBundle(bundleOf(R"({"v":1,"x":)" + deep + "}", "{}")); },
         kTooDeep},
        {"share file, deep meta", [&] { ShareFile::readBundle(bundleOf(validPayload, R"({"m":)" + deepList(500) + "}")); },
         kTooDeep},
        {"share file, large meta",
         [&] { ShareFile::readBundle(bundleOf(validPayload, R"({"m":")" + std::string(70'000, 'm') + R"("})")); },
         "FormatError: attachment meta is too large"},
        {"envelope inner, deep", [&] { test::runTask(ShareEnvelope::open(backend, inEnvelope(std::string(R"({"b":"","x":)") + deep + "}"), receiver)); },
         "HandshakeFailure: malformed envelope"},
        {"stored peer, deep", [&] { Peer::fromJson(json::parseObject(toBytes(R"({"pk":)" + deep + "}"))); }, kTooDeep},
    };
    // The reader's name is printed on a mismatch, and the loop goes on, so one run shows every row
    // that differs.
    for (const auto& c : cases) EXPECT_EQ(testing::failureOf(c.read), c.outcome) << c.reader;

    // QR texts never fail: they read as nothing.
    EXPECT_FALSE(QrHandshakeMessage::tryParse("OQH1:" + std::string(R"({"p":2,"c":"1","n":)") + deep + "}"));
    // The same message is tried at two sizes. With 5000 digits it is refused; cut to 100 digits it
    // reads, so the length alone was the cause and not the shape of the message.
    QrHandshakeMessage large = QrHandshakeMessage::codeMessage(std::string(5000, '7'), "n");
    EXPECT_FALSE(QrHandshakeMessage::tryParse(large.encode()));
    large.code.resize(100);
    EXPECT_TRUE(QrHandshakeMessage::tryParse(large.encode()));
}

}  // namespace
}  // namespace ostrel::link
