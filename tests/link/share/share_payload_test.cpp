/*
 * Checks the sealed envelope that carries a shared payload between two paired devices, and the
 * JSON text that goes inside it. One group of tests seals with the laptop's session and opens with
 * the phone's, then alters the session id, the bytes, the inner JSON or the signer to see which
 * error comes out. The piecewise writer and reader are held to the results of the whole-envelope
 * calls. The rest pins the exact text of payloads and requests, the defaults used on reading, and
 * the limit on nesting.
 */
#include <gtest/gtest.h>

#include "crypto/primitives/crypto_errors.h"
#include "link/base64.h"
#include "link/handshake_failure.h"
#include "link/link_error.h"
#include "link/pairing/share_envelope.h"
#include "link/share/share_payload.h"
#include "link/share/share_request.h"
#include "link/share/transfer_frame.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using test::runTask;

// Members are built in the order they are declared, so the backend must stay first and the two
// identities must stay ahead of the sessions made from them.
class ShareEnvelopeTest : public ::testing::Test {
protected:
    testing::FixedBackend backend;
    std::shared_ptr<const DeviceIdentity> laptop = testing::makeIdentity(backend, "Laptop");
    std::shared_ptr<const DeviceIdentity> phone = testing::makeIdentity(backend, "Phone");
    std::pair<PairedSession, PairedSession> sessions = testing::pairedSessions(backend, laptop, phone);

    // Signs as the laptop under the first session, so sessions.second, whose peer is the laptop,
    // is the one to open the result with.
    Bytes seal(const Bytes& payload) { return runTask(ShareEnvelope::seal(backend, payload, *laptop, sessions.first)); }
    // Gives the message of a HandshakeFailure, or an empty string when the envelope opens. Other
    // exception types pass through and fail the calling test.
    std::string handshakeFailureOf(Bytes sealed, const PairedSession& session) {
        try {
            runTask(ShareEnvelope::open(backend, std::move(sealed), session));
        } catch (const HandshakeFailure& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(ShareEnvelopeTest, OpensUnderThePeerSessionOnly) {
    const Bytes payload = toBytes("line one\nline two");
    const Bytes sealed = seal(payload);
    EXPECT_EQ(runTask(ShareEnvelope::open(backend, sealed, sessions.second)), payload);
    // An empty payload is a valid one: it is sealed, signed and opened like the rest and comes
    // back empty.
    EXPECT_EQ(runTask(ShareEnvelope::open(backend, seal({}), sessions.second)), Bytes{});

    // Same key, another session id: the associated data differs.
    PairedSession renamed{sessions.second.sessionKey.clone(), sessions.second.peerIdentityKey, {}, "", "",
                          "0000000000000000", "", false, false};
    EXPECT_THROW(runTask(ShareEnvelope::open(backend, sealed, renamed)), crypto::DecryptionFailure);
    Bytes flipped = sealed;
    // One changed bit is enough to fail authentication; the 39 zero bytes further down must give
    // the same exception type rather than a read past the end.
    flipped[30] ^= 1;
    EXPECT_THROW(runTask(ShareEnvelope::open(backend, flipped, sessions.second)), crypto::DecryptionFailure);
    EXPECT_THROW(runTask(ShareEnvelope::open(backend, Bytes(39, 0), sessions.second)), crypto::DecryptionFailure);

    // This has to come last, because destroying the key spoils the session for good. The error
    // type tells a destroyed key apart from data that does not authenticate.
    sessions.second.sessionKey.destroy();
    EXPECT_THROW(runTask(ShareEnvelope::open(backend, sealed, sessions.second)), crypto::KeyDestroyedError);
}

TEST_F(ShareEnvelopeTest, InnerFormFailures) {
    const PairedSession& receiver = sessions.second;
    // Encrypts any inner text under the right key and associated data. Decryption therefore
    // succeeds, and what fails afterwards is the reading of the inner form.
    const auto sealInner = [&](const std::string& inner) {
        return backend.aeadEncrypt(toBytes(inner), receiver.sessionKey, ShareEnvelope::associatedData(receiver));
    };
    // Text that is not JSON and JSON that is not an object share one message. An object with a
    // missing or undecodable member is a FormatError instead, as the two checks below them show.
    EXPECT_EQ(handshakeFailureOf(sealInner("[1,2]"), receiver), "malformed envelope");
    EXPECT_EQ(handshakeFailureOf(sealInner("not json"), receiver), "malformed envelope");
    EXPECT_THROW(runTask(ShareEnvelope::open(backend, sealInner(R"({"b":"AA=="})"), receiver)), FormatError);
    // A single base64 character holds six bits, too few for one byte, so "A" cannot be decoded.
    EXPECT_THROW(runTask(ShareEnvelope::open(backend, sealInner(R"({"b":"A","s":"AA=="})"), receiver)), FormatError);

    // Signed by a third device over the right bytes: not the session's peer.
    auto stranger = testing::makeIdentity(backend, "Stranger");
    const Bytes payload = toBytes("x");
    const Bytes signature = stranger->sign(backend, ShareEnvelope::signedBytes(receiver, payload));
    // For the payload "x" this builds {"b":"eA==","s":"..."}, the same layout that a genuine
    // envelope has inside.
    const std::string forged = R"({"b":")" + toBase64(payload) + R"(","s":")" + toBase64(signature) + R"("})";
    EXPECT_EQ(handshakeFailureOf(sealInner(forged), receiver), "envelope signature did not verify");
}

// A payload read beside the signature check counts only when the signature holds: a
// forged one fails as a forgery whatever the reader made of the bytes, and a reader's own
// failure passes on once the signature held.
TEST_F(ShareEnvelopeTest, APayloadReadBesideTheCheckCountsOnlyWhenTheSignatureHolds) {
    const PairedSession& receiver = sessions.second;
    // Turns the three outcomes into text: a handshake message as it stands, a reader's own error
    // behind "reader: ", and an empty string for success. HandshakeFailure is caught first so that
    // it never gets the reader's prefix. The envelope is taken by value because openInPlace works
    // in the caller's buffer, and sealedForgery is opened twice.
    const auto openReading = [&](Bytes sealed, const ShareEnvelope::PayloadReader& read) {
        try {
            ShareEnvelope::openInPlace(backend, sealed, receiver, read);
        } catch (const HandshakeFailure& e) {
            return std::string(e.what());
        } catch (const std::runtime_error& e) {
            return "reader: " + std::string(e.what());
        }
        return std::string();
    };
    const auto throwing = [](ByteView) { throw std::runtime_error("unreadable"); };

    std::string seen;
    EXPECT_EQ(openReading(seal(toBytes("the payload")), [&](ByteView bytes) { seen = toText(bytes); }), "");
    EXPECT_EQ(seen, "the payload");
    // The signature is genuine here, so the reader's exception is the one that comes out.
    EXPECT_EQ(openReading(seal(toBytes("the payload")), throwing), "reader: unreadable");

    auto stranger = testing::makeIdentity(backend, "Stranger");
    const Bytes payload = toBytes("x");
    const Bytes signature = stranger->sign(backend, ShareEnvelope::signedBytes(receiver, payload));
    const std::string forged = R"({"b":")" + toBase64(payload) + R"(","s":")" + toBase64(signature) + R"("})";
    const Bytes sealedForgery =
        backend.aeadEncrypt(toBytes(forged), receiver.sessionKey, ShareEnvelope::associatedData(receiver));
    EXPECT_EQ(openReading(sealedForgery, [](ByteView) {}), "envelope signature did not verify");
    // Both things go wrong in this call, and the signature failure must win over the reader's
    // exception.
    EXPECT_EQ(openReading(sealedForgery, throwing), "envelope signature did not verify");
}

TEST_F(ShareEnvelopeTest, KnownAnswerLayout) {
    // Label and layout are fixed: the associated data and signed bytes of a session id,
    // and (through its digest) a whole envelope, computed independently of this code.
    PairedSession s;
    // Just the id and, further down, the key are filled in; the other members keep their defaults,
    // and sealing works without them.
    s.sessionId = "0123456789abcdef";
    EXPECT_EQ(toText(ShareEnvelope::associatedData(s)), "ostrel/share-transfer/0123456789abcdef");
    EXPECT_EQ(toText(ShareEnvelope::signedBytes(s, toBytes("p"))), "ostrel/share-transfer/0123456789abcdef/p");
    // Nonce, key and signing identity are all fixed, which makes the sealed bytes the same on each
    // run and lets a digest stand for them.
    backend.queueNonce(Bytes(24, 0x01));
    s.sessionKey = crypto::SecureBytes(Bytes(32, 0x02));
    auto signer = testing::makeIdentity(backend, "Signer", 0x03);
    const Bytes sealed = runTask(ShareEnvelope::seal(backend, toBytes("payload"), *signer, s));
    // A different digest means that the bytes sent between devices have changed, even if this code
    // can still open its own envelopes.
    EXPECT_EQ(toHex(backend.blake2b(sealed, 16)), "a48e9c2c4fdc939788910c340e3c0253");
}

// Written a piece at a time, the envelope is byte for byte the one seal() makes, wherever
// the pieces are cut: across the payload's base64 groups, the signature and the tag.
TEST_F(ShareEnvelopeTest, PiecesAreTheSealedEnvelope) {
    const Bytes nonce(24, 0x07);
    // Builds the whole envelope from consecutive ranges [at, to). The writer draws its nonce from
    // the random queue while seal() takes it from the nonce queue, so the same bytes are queued in
    // both places to make the results comparable.
    const auto inPieces = [&](const Bytes& payload, std::size_t piece) {
        backend.queueRandom(nonce);
        ShareEnvelope::PieceWriter writer(backend, payload, sessions.first);
        Bytes out(writer.size());
        for (std::size_t at = 0; at < out.size(); at += piece) {
            const std::size_t to = std::min(out.size(), at + piece);
            // The signature is handed over as late as possible, when a range first reaches past
            // signatureAt(). Later ranges set it again, with the same value.
            if (to > writer.signatureAt()) writer.setSignature(laptop->sign(backend, ShareEnvelope::signedBytes(sessions.first, payload)));
            writer.write(out.data() + at, at, to);
        }
        return out;
    };
    // Base64 turns three bytes into four characters, so sizes 0 to 4 cover no group, both kinds of
    // padding, one full group and the start of a second. The large sizes spread over several
    // frames.
    for (std::size_t size : {0, 1, 2, 3, 4, 100, 2 * 32768 + 7, 200'000}) {
        Bytes payload(size);
        // Since 131 is odd, the pattern (7, 138, 13, ...) runs through all 256 byte values before
        // it repeats, so a misplaced piece shows up.
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
        backend.queueNonce(nonce);
        const Bytes sealed = seal(payload);
        // Pieces of one byte put a cut at every position, and 5 and 4099 are no multiples of four,
        // so their cuts drift through the base64 groups. The last size writes everything in one
        // call.
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096 + 3}, TransferFrame::kFrameSize, sealed.size()}) {
            SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
            // EXPECT_TRUE on the comparison keeps a mismatch from printing two buffers of up to
            // about 267 kB.
            EXPECT_TRUE(inPieces(payload, piece) == sealed);
        }
    }
    // Nothing past the start of the signature's part goes out before the signature.
    const Bytes payload = toBytes("payload");
    ShareEnvelope::PieceWriter writer(backend, payload, sessions.first);
    Bytes out(writer.size());
    // Writing right up to signatureAt() is allowed without a signature; the range that starts
    // there is refused.
    writer.write(out.data(), 0, writer.signatureAt());
    EXPECT_THROW(writer.write(out.data() + writer.signatureAt(), writer.signatureAt(), writer.size()), std::logic_error);
    // This byte was part of the first write, and asking for it again is an error as well.
    EXPECT_THROW(writer.write(out.data(), 0, 1), std::logic_error);
}

// Read a piece at a time, an envelope gives what a whole one gives: the payload when the
// inner form is the written one or any other JSON that says the same (escapes, white
// space, another order), and otherwise the same failure, wherever the pieces are cut.
TEST_F(ShareEnvelopeTest, PiecesReadAsTheWholeEnvelope) {
    const PairedSession& receiver = sessions.second;
    const auto sealInner = [&](const std::string& inner) {
        return backend.aeadEncrypt(toBytes(inner), receiver.sessionKey, ShareEnvelope::associatedData(receiver));
    };
    // Folds a result into one string, either "payload " and the text or the failure's type and
    // message, so that one comparison covers success and failure alike.
    const auto outcome = [](auto&& open) {
        std::string seen;
        const std::string failure = testing::failureOf([&] { seen = toText(open()); });
        return failure.empty() ? "payload " + seen : failure;
    };
    // Bytes whose base64 holds "/" and "+", so that an escaped "\/" has something to escape.
    Bytes payload;
    // The groups ff fb ff and fb ff fb encode as "//v/" and "+//7", so the text repeats these
    // eight characters. 300 bytes divide evenly by three, so there is no padding.
    for (int i = 0; i < 300; ++i) payload.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? 0xff : 0xfb));
    const auto signatureOf = [&](const Bytes& p, const DeviceIdentity& signer) {
        return toBase64(signer.sign(backend, ShareEnvelope::signedBytes(receiver, p)));
    };
    const std::string b = toBase64(payload);
    const std::string s = signatureOf(payload, *laptop);
    // Puts a backslash before each slash. In "a/b" the slash at 1 moves to 2 and the search
    // resumes at 3; resuming any earlier would find the same slash forever.
    const auto escaped = [](std::string text) {
        for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 2)) text.insert(at, "\\");
        return text;
    };
    const std::string x = toBase64(toBytes("x"));
    // Cases 0 to 6 are readable: three from seal(), then escapes, inner white space, swapped
    // members and a trailing space. From 7 on come a repeated "b", the wrong signer, padding in
    // the middle ("eA==AAAA"), missing padding ("eA"), leftover bits that are not zero ("AB=="), a
    // character outside the alphabet, a short signature, texts cut off, a missing "s", an array
    // and nothing at all.
    const std::vector<Bytes> sealedCases = {
        seal(payload),
        seal({}),
        seal(toBytes("ab")),
        sealInner(R"({"b":")" + escaped(b) + R"(","s":")" + escaped(s) + R"("})"),
        sealInner(R"( { "b" : ")" + b + R"(" , "s" : ")" + s + R"(" } )"),
        sealInner(R"({"s":")" + s + R"(","b":")" + b + R"("})"),
        sealInner(R"({"b":")" + b + R"(","s":")" + s + R"("} )"),
        sealInner(R"({"b":")" + b + R"(","s":")" + s + R"(","b":"AA=="})"),
        sealInner(R"({"b":")" + b + R"(","s":")" + signatureOf(payload, *phone) + R"("})"),
        sealInner(R"({"b":")" + x + "AAAA" + R"(","s":")" + s + R"("})"),
        sealInner(R"({"b":")" + x.substr(0, 2) + R"(","s":")" + s + R"("})"),
        sealInner(R"({"b":"AB==","s":")" + s + R"("})"),
        sealInner(R"({"b":"!AAA","s":")" + s + R"("})"),
        sealInner(R"({"b":")" + b + R"(","s":"AA=="})"),
        sealInner(R"({"b":")" + b + R"(","s":")" + s),
        sealInner(R"({"b":")" + b),
        sealInner(R"({"b":"AA=="})"),
        sealInner("[1,2]"),
        sealInner(""),
    };
    for (std::size_t c = 0; c < sealedCases.size(); ++c) {
        const Bytes& sealed = sealedCases[c];
        const std::string whole = outcome([&] { return runTask(ShareEnvelope::open(backend, sealed, receiver)); });
        // The bound relies on the order of the list: a new readable case belongs before index 7
        // and raises this number. Later cases are held to no fixed outcome, just to agreement
        // between the two ways of reading.
        if (c < 7) {
            EXPECT_EQ(whole.rfind("payload ", 0), 0u) << "case " << c << ": " << whole;
        }
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, sealed.size()}) {
            SCOPED_TRACE("case " + std::to_string(c) + " in pieces of " + std::to_string(piece));
            ShareEnvelope::PieceReader reader(backend, receiver, sealed.size());
            for (std::size_t at = 0; at < sealed.size(); at += piece) {
                // The last piece is trimmed to what is left, since a subspan must not reach past
                // the end.
                reader.append(ByteView(sealed).subspan(at, std::min(piece, sealed.size() - at)));
            }
            EXPECT_EQ(outcome([&] {
                          // The opened bytes come back as a span, so they are copied into Bytes to
                          // go through the same outcome() as the whole envelope.
                          const std::span<std::uint8_t> p = reader.finish(backend);
                          return Bytes(p.begin(), p.end());
                      }),
                      whole);
        }
    }
}

// Positions are name, type, icon, description, fields and children, written as "n", "t", "i", "d",
// "f" and "c".
ShareNode secret(std::string name) { return ShareNode{std::move(name), "secret", "", std::nullopt, {}, {}}; }

TEST(SharePayloadTest, WritesInFixedOrderAndReadsBack) {
    ShareNode folder{"Work", "folder", "work", "Office things", {}, {secret("VPN"), secret("Mail")}};
    folder.children[0].fields.push_back(Json::parse(R"({"i":"f1","k":"password","v":"hunter2"})"));
    const SharePayload payload{ShareScope::folder, {folder, secret("Bank")}, "Laptop", 1700000000123, "hi"};
    const Json json = payload.toJson();
    std::vector<std::string> keys;
    // Compared as a list and not as a set, because the order of the keys is part of the format.
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "sc", "sn", "ts", "no", "nd"}));
    EXPECT_EQ(SharePayload::decode(payload.encode()), payload);
    // VPN, Mail and Bank; the folder itself does not count.
    EXPECT_EQ(payload.secretCount(), 3u);

    // The description is present but empty. Writing drops it together with the empty icon and
    // lists, so it reads back as absent.
    const ShareNode emptyFolder{"Empty", "folder", "", std::string(), {}, {}};
    EXPECT_EQ(emptyFolder.toJson().dump(), R"({"n":"Empty","t":"folder"})");
    const ShareNode back = ShareNode::fromJson(emptyFolder.toJson());
    EXPECT_EQ(back.icon, "");
    EXPECT_FALSE(back.description.has_value());
    EXPECT_TRUE(back.fields.empty() && back.children.empty());

    const ShareNode folderOfSecrets{"F", "folder", "", std::nullopt, {}, {secret("a"), secret("b"), emptyFolder}};
    EXPECT_EQ(folderOfSecrets.secretCount(), 2u);
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the commas inside the braces. The count is x, a and b.
    EXPECT_EQ((SharePayload{ShareScope::folder, {secret("x"), folderOfSecrets}, "", 0, std::nullopt}.secretCount()), 3u);
    // Counting goes into the children of a secret too, so both the node and its child are counted.
    ShareNode oddSecret = secret("odd");
    oddSecret.children.push_back(secret("child"));
    EXPECT_EQ(oddSecret.secretCount(), 2u);
}

// The written bytes, pinned: key order, escapes and nesting as every device writes them.
TEST(SharePayloadTest, KnownText) {
    // The name tries a quote, a newline and a control character, which must be escaped. The é in
    // the description and the slash in "p/w" must go out as they are.
    ShareNode secret{"Wi\"Fi\n\x01", "secret", "wifi", "caf\xc3\xa9",
                     {Json::parse(R"({"k":"password","v":"p/w","n":[1,2.5,true,null]})")}, {}};
    const ShareNode folder{"Home", "folder", "", std::nullopt, {}, {secret}};
    const SharePayload payload{ShareScope::folder, {folder}, "Laptop", 1700000000123, "note"};
    // The raw literal is interrupted for the é because escapes such as \xc3 are not processed
    // inside one.
    const std::string text =
        R"({"v":1,"sc":"folder","sn":"Laptop","ts":1700000000123,"no":"note","nd":[{"n":"Home","t":"folder","c":[)"
        R"({"n":"Wi\"Fi\n\u0001","t":"secret","i":"wifi","d":"caf)" "\xc3\xa9" R"(","f":[{"k":"password","v":"p/w","n":[1,2.5,true,null]}]}]}]})";
    // The text from encode() and the dump of toJson() are checked separately, so the two ways of
    // writing cannot drift apart.
    EXPECT_EQ(toText(payload.encode()), text);
    EXPECT_EQ(payload.toJson().dump(), text);
    EXPECT_EQ(SharePayload::decode(toBytes(text)), payload);
}

TEST(SharePayloadTest, ReadingTable) {
    const auto read = [](const char* text) { return SharePayload::decode(toBytes(text)); };
    // Version 0 is accepted, and a missing sender name gets a default instead of failing.
    EXPECT_EQ(read(R"({"v":0})").senderName, "Unknown device");
    // An unknown scope falls back to secrets, so it does not make the payload unreadable.
    EXPECT_EQ(read(R"({"v":1,"sc":"everything"})").scope, ShareScope::secrets);
    EXPECT_EQ(read(R"({"v":1,"sc":"vault"})").scope, ShareScope::vault);
    // The version is judged first, wherever it stands and whatever else is wrong.
    for (const char* bad : {R"({"v":2})", R"({"v":"1"})", R"({})", R"({"v":1.5})", R"({"sn":5,"v":2})",
                            R"({"nd":[{"n":1}],"v":9223372036854775808})"}) {
        // The last number in the table is 2^63, one more than a signed 64-bit integer holds; it
        // must be refused and not wrap round. The objects with a bad "sn" or "nd" show that the
        // version error comes before theirs.
        try {
            read(bad);
            ADD_FAILURE() << bad;
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "unsupported payload version") << bad;
        }
    }
    for (const char* bad : {R"({"v":1,"sn":5})", R"({"v":1,"ts":"now"})", R"({"v":1,"nd":{}})",
                            R"({"v":1,"nd":[{"n":"x"}]})", R"({"v":1,"nd":[{"n":"x","t":"secret","f":[1]}]})",
                            R"({"v":1,"nd":[{"n":"x","t":"secret","c":"no"}]})", "[]"}) {
        // The version is fine in these, so the shape is at fault: members of the wrong type, a
        // node without "t", a field that is not an object, and a root that is an array.
        EXPECT_THROW(read(bad), FormatError) << bad;
    }
}

TEST(SharePayloadTest, NestingIsCappedWhenRead) {
    // The leaf is level one and each pass wraps one more folder round it, so nested(3) is a folder
    // in a folder with the leaf inside.
    const auto nested = [](std::size_t depth) {
        ShareNode node = secret("leaf");
        for (std::size_t i = 1; i < depth; ++i) node = ShareNode{"f", "folder", "", std::nullopt, {}, {node}};
        return SharePayload{ShareScope::folder, {node}, "x", 0, std::nullopt};
    };
    // The limit is inclusive: a tree of exactly kMaxDepth levels is both written and read.
    EXPECT_EQ(SharePayload::decode(nested(ShareNode::kMaxDepth).encode()).secretCount(), 1u);
    EXPECT_THROW(SharePayload::decode(nested(ShareNode::kMaxDepth + 1).encode()), FormatError);
    // A hostile text far deeper than any tree we would build, closed properly so that
    // only the depth can refuse it.
    std::string deep = R"({"v":1,"nd":[)";
    // Each opening here is matched by one "]}" in the next loop, and the final "]}" closes "nd"
    // and the root object.
    for (int i = 0; i < 100000; ++i) deep += R"({"n":"f","t":"folder","c":[)";
    for (int i = 0; i < 100000; ++i) deep += "]}";
    deep += "]}";
    try {
        SharePayload::decode(toBytes(deep));
        ADD_FAILURE();
    } catch (const FormatError& e) {
        // The exact message shows that the depth check stopped the reading, not a JSON syntax
        // error.
        EXPECT_STREQ(e.what(), "share nodes are nested too deeply");
    }
    // Nor is such a tree ever written.
    EXPECT_THROW(nested(ShareNode::kMaxDepth + 1).encode(), FormatError);
}

TEST(ShareRequestTest, DefaultsAndOrder) {
    const ShareRequest request{"all", "Phone", 5};
    EXPECT_EQ(request.toJson().dump(), R"({"v":1,"d":"all","rn":"Phone","ts":5})");
    EXPECT_EQ(ShareRequest::decode(toBytes(request.toJson().dump())), request);
    // An empty object is a valid request, version included, whereas SharePayload refuses one for
    // its missing version.
    const ShareRequest empty = ShareRequest::decode(toBytes("{}"));
    EXPECT_EQ(empty.d, "");
    EXPECT_EQ(empty.requesterName, "Unknown device");
    EXPECT_EQ(empty.sentAt, 0);
}

}  // namespace
}  // namespace ostrel::link
