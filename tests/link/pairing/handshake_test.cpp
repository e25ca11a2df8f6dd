/*
 * Runs two ends of the pairing handshake in one process and compares what they end up with. Each
 * end goes through offer(), receiveCommitment(), accept() and finish(), and commitments, revealed
 * offers and proofs are handed across by hand, so a test can reorder, alter or drop a step.
 * Refusals are mostly checked by their message text, so rewording an error in the handshake breaks
 * tests here. The later tests pin down the JSON forms, the protocol labels and one fixed set of
 * output bytes.
 */
#include <gtest/gtest.h>

#include "crypto/model/domain_labels.h"
#include "crypto/primitives/crypto_errors.h"
#include "link/base64.h"
#include "link/in_memory_peer_store.h"
#include "link/pairing/handshake.h"
#include "link/protocol_labels.h"
#include "link/link_error.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using test::runTask;
using testing::messageOf;

// One end of a pairing with a peer store of its own, so what one end knows never leaks to the
// other inside a test. The constructor moves the identity into the member and then passes that
// member on to the handshake. Members are initialised in declaration order, so identity has to
// stay declared before handshake.
struct Side {
    Side(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> id, HandshakeRole role,
         std::optional<Bytes> binding = std::nullopt)
        : identity(std::move(id)), handshake(backend, identity, role, std::move(binding)) {}
    std::shared_ptr<const DeviceIdentity> identity;
    Handshake handshake;
    InMemoryPeerStore store;
};

// Both sides offer and exchange commitments and offers; completes up to the proofs.
std::pair<HandshakeProof, HandshakeProof> exchangeOffers(Side& a, Side& b) {
    // Both ends must have made their offer first, because commitment() refuses before offer().
    // Both commitments must then be delivered before either reveal, because revealOffer() refuses
    // until the peer's commitment is held.
    runTask(a.handshake.offer());
    runTask(b.handshake.offer());
    a.handshake.receiveCommitment(b.handshake.commitment());
    b.handshake.receiveCommitment(a.handshake.commitment());
    // Each end accepts the other's offer and gets back its own proof, meant for the other end.
    // Accepting is also where the end's store is first passed in, so a peer that should count as
    // known must be remembered before this point.
    HandshakeProof proofA = runTask(a.handshake.accept(HandshakeOffer::decode(b.handshake.revealOffer()), a.store));
    HandshakeProof proofB = runTask(b.handshake.accept(HandshakeOffer::decode(a.handshake.revealOffer()), b.store));
    return {proofA, proofB};
}

// Takes both ends to a finished session. The proofs cross over: a finishes with proofB and b with
// proofA. The result keeps the argument order, so the first session belongs to a.
std::pair<PairedSession, PairedSession> pair(Side& a, Side& b) {
    auto [proofA, proofB] = exchangeOffers(a, b);
    PairedSession sa = runTask(a.handshake.finish(proofB, a.store));
    PairedSession sb = runTask(b.handshake.finish(proofA, b.store));
    return {std::move(sa), std::move(sb)};
}

class HandshakeTest : public ::testing::Test {
protected:
    testing::FixedBackend backend;
    // The laptop carries a device signature and the phone has none, which lets one pairing cover
    // both the present and the absent case.
    std::shared_ptr<const DeviceIdentity> laptop = testing::makeIdentity(backend, "Laptop", std::nullopt, "machine-1");
    std::shared_ptr<const DeviceIdentity> phone = testing::makeIdentity(backend, "Phone");
};

TEST_F(HandshakeTest, BothRolesAgreeInEitherOrder) {
    // The role stays with a and b while the order of accepting changes. One pass lets the
    // initiator accept first, the other the responder, and both must give the same code on the two
    // ends.
    for (bool initiatorFirst : {true, false}) {
        Side a(backend, laptop, HandshakeRole::initiator);
        Side b(backend, phone, HandshakeRole::responder);
        runTask(a.handshake.offer());
        runTask(b.handshake.offer());
        a.handshake.receiveCommitment(b.handshake.commitment());
        b.handshake.receiveCommitment(a.handshake.commitment());
        Side& first = initiatorFirst ? a : b;
        Side& second = initiatorFirst ? b : a;
        const HandshakeProof p1 = runTask(first.handshake.accept(HandshakeOffer::decode(second.handshake.revealOffer()), first.store));
        // The second end accepts and finishes before the first end finishes, so neither needs the
        // other to have completed. Returning the session from a lambda lets s2 be const while p2
        // stays local to the step that needs it.
        const PairedSession s2 = [&] {
            const HandshakeProof p2 = runTask(second.handshake.accept(HandshakeOffer::decode(first.handshake.revealOffer()), second.store));
            PairedSession s = runTask(second.handshake.finish(p1, second.store));
            EXPECT_EQ(runTask(first.handshake.finish(p2, first.store)).shortAuthenticationString, s.shortAuthenticationString);
            return s;
        }();
        // Sixteen characters, as in 03e35f90a8ba349e from the known answer test.
        EXPECT_EQ(s2.sessionId.size(), 16u);
        // Seven characters are two groups of three digits with a space between them, such as "232
        // 784".
        EXPECT_EQ(s2.shortAuthenticationString.size(), 7u);
    }
    Side a(backend, laptop, HandshakeRole::initiator);
    Side b(backend, phone, HandshakeRole::responder);
    auto [sa, sb] = pair(a, b);
    EXPECT_EQ(toHex(sa.sessionKey.bytes()), toHex(sb.sessionKey.bytes()));
    EXPECT_EQ(sa.sessionId, sb.sessionId);
    EXPECT_EQ(sa.shortAuthenticationString, sb.shortAuthenticationString);
    EXPECT_EQ(sa.peerIdentityKey, phone->signingKeyPair.publicKey);
    EXPECT_EQ(sa.peerExchangeKey, phone->exchangeKeyPair.publicKey);
    EXPECT_EQ(sa.peerName, "Phone");
    EXPECT_EQ(sa.peerDeviceSignature, "");  // the phone sent no "s"
    EXPECT_EQ(sb.peerDeviceSignature, "machine-1");
    // Both stores are empty and no binding secret was given, so neither flag may be set, even
    // though the handshake itself succeeded.
    EXPECT_FALSE(sa.trusted || sa.bound);
}

// With equal roles the offers, commitments and accept() calls still go through. The clash first
// shows in finish(), where each end fails to verify the other's signature.
TEST_F(HandshakeTest, TwoInitiatorsDoNotAgree) {
    Side a(backend, laptop, HandshakeRole::initiator);
    Side b(backend, phone, HandshakeRole::initiator);
    auto [proofA, proofB] = exchangeOffers(a, b);
    // proofB is a structured binding, which not every compiler lets a lambda capture through a
    // plain [&]. The init-capture gives it an ordinary name, by reference and without a copy.
    EXPECT_EQ(messageOf([&, &proofB = proofB] { runTask(a.handshake.finish(proofB, a.store)); }), "peer signature did not verify");
    EXPECT_EQ(messageOf([&, &proofA = proofA] { runTask(b.handshake.finish(proofA, b.store)); }), "peer signature did not verify");
}

// The first four bytes are read as a big-endian number, reduced modulo 1,000,000, padded to six
// digits and split in the middle. For ffffffff that is 4,294,967,295, which leaves 967,295. In the
// first case the trailing ffff is ignored and 00000007 gives 7, padded with zeros.
TEST_F(HandshakeTest, ShortAuthenticationStringTable) {
    EXPECT_EQ(shortAuthenticationString(fromHex("00000007ffff")), "000 007");
    EXPECT_EQ(shortAuthenticationString(fromHex("ffffffff")), "967 295");
    EXPECT_EQ(shortAuthenticationString(fromHex("000f4240")), "000 000");  // 1,000,000
    EXPECT_EQ(shortAuthenticationString(fromHex("0001e240")), "123 456");
}

TEST_F(HandshakeTest, RefusesOwnIdentityShortKeysAndBadOrder) {
    Side a(backend, laptop, HandshakeRole::initiator);
    // The order of calls is checked before the contents, so an empty offer or proof gets the
    // message about order and not one about malformed data.
    EXPECT_EQ(messageOf([&] { runTask(a.handshake.accept(HandshakeOffer{}, a.store)); }), "offer() must be called first");
    EXPECT_EQ(messageOf([&] { runTask(a.handshake.finish(HandshakeProof{}, a.store)); }), "handshake is not ready to finish");
    runTask(a.handshake.offer());
    // Any 32 bytes will do here: the commitment is needed so that revealOffer() answers, and this
    // end never goes on to accept an offer.
    a.handshake.receiveCommitment(Bytes(32, 0));
    const HandshakeOffer own = HandshakeOffer::decode(a.handshake.revealOffer());

    // Commits to the altered offer itself, so the commitment check passes and the message returned
    // comes from a check on the offer's contents. Each call uses a fresh end that has already made
    // its own offer, since accept() would otherwise stop at the order check.
    const auto acceptCommitted = [&](HandshakeOffer offer) {
        Side fresh(backend, laptop, HandshakeRole::initiator);
        runTask(fresh.handshake.offer());
        fresh.handshake.receiveCommitment(Handshake::commitmentOf(backend, offer.encode()));
        return messageOf([&] { runTask(fresh.handshake.accept(offer, fresh.store)); });
    };
    // Of the three keys only the identity key is still our own. The refusal therefore cannot
    // depend on the ephemeral or exchange key matching as well.
    HandshakeOffer mirror = own;
    mirror.ephemeralKey = backend.randomBytes(32);
    mirror.exchangeKey = backend.randomBytes(32);
    EXPECT_EQ(acceptCommitted(mirror), "peer presented our own identity");
    HandshakeOffer shortKey = own;
    // Swapping in the phone's identity key keeps the own-identity refusal from answering in place
    // of the length check on the 31-byte ephemeral key.
    shortKey.identityKey = phone->signingKeyPair.publicKey;
    shortKey.ephemeralKey.resize(31);
    EXPECT_EQ(acceptCommitted(shortKey), "malformed peer offer");
    shortKey = own;
    // The offer was reset just before, so the ephemeral key has its full length again and the
    // 33-byte identity key is what gets refused. Too long is refused as well as too short.
    shortKey.identityKey = Bytes(33, 1);
    EXPECT_EQ(acceptCommitted(shortKey), "malformed peer offer");
}

TEST_F(HandshakeTest, CommitmentGuardsTheReveal) {
    Side a(backend, laptop, HandshakeRole::initiator);
    Side b(backend, phone, HandshakeRole::responder);
    EXPECT_EQ(messageOf([&] { a.handshake.commitment(); }), "offer() must be called first");
    runTask(a.handshake.offer());
    runTask(b.handshake.offer());
    // Nobody reveals before holding the peer's commitment.
    EXPECT_EQ(messageOf([&] { a.handshake.revealOffer(); }), "offer revealed before the peer's commitment");
    // A refused commitment is not kept: the accept() further down still reports that none was
    // received.
    EXPECT_EQ(messageOf([&] { a.handshake.receiveCommitment(Bytes(31, 0)); }), "malformed commitment");
    // An offer that arrives with no commitment at all is refused.
    b.handshake.receiveCommitment(a.handshake.commitment());
    EXPECT_EQ(messageOf([&] { runTask(a.handshake.accept(HandshakeOffer::decode(b.handshake.revealOffer()), a.store)); }),
              "peer offer came without a commitment");
    // The commitment covers every byte of the offer; the first commitment counts.
    a.handshake.receiveCommitment(b.handshake.commitment());
    // This second commitment must not replace the first. If it did, the genuine offer at the end
    // of the test would no longer match.
    a.handshake.receiveCommitment(Bytes(32, 0));
    HandshakeOffer changed = HandshakeOffer::decode(b.handshake.revealOffer());
    // One added space in the name, with all keys untouched, is enough to break the match.
    changed.name = "Phone ";
    EXPECT_EQ(messageOf([&] { runTask(a.handshake.accept(changed, a.store)); }), "peer offer does not match its commitment");
    // The refused attempts leave the handshake usable, so the same end can still accept the
    // genuine offer.
    EXPECT_NO_THROW(runTask(a.handshake.accept(HandshakeOffer::decode(b.handshake.revealOffer()), a.store)));
}

// A session counts as trusted when each end already had the other in its store and neither entry
// was merely learned. The three parts cover one-sided knowledge, a learned entry on one side, and
// full knowledge on both sides.
TEST_F(HandshakeTest, TrustNeedsMutualKnowledge) {
    const Peer knownPhone{phone->signingKeyPair.publicKey, "Phone", std::nullopt, 0, std::nullopt};
    const Peer knownLaptop{laptop->signingKeyPair.publicKey, "Laptop", std::nullopt, 0, std::nullopt};
    {
        Side a(backend, laptop, HandshakeRole::initiator);
        Side b(backend, phone, HandshakeRole::responder);
        runTask(b.store.remember(knownLaptop));  // the phone knows the laptop, not the reverse
        auto [sa, sb] = pair(a, b);
        EXPECT_FALSE(sa.trusted);
        // The phone does know the laptop, yet its session is not trusted either. The stores are
        // separate, so it can find out that the laptop does not know it only through what the
        // laptop sends.
        EXPECT_FALSE(sb.trusted);
    }
    {
        // Both know each other, but one only from the account's directory: that does not
        // let them skip the code.
        Side a(backend, laptop, HandshakeRole::initiator);
        Side b(backend, phone, HandshakeRole::responder);
        // Works on a copy, because the last part needs knownPhone with its learned flag still
        // unset.
        Peer learnedPhone = knownPhone;
        learnedPhone.learned = true;
        runTask(a.store.remember(learnedPhone));
        runTask(b.store.remember(knownLaptop));
        auto [sa, sb] = pair(a, b);
        EXPECT_FALSE(sa.trusted);
        EXPECT_FALSE(sb.trusted);
    }
    Side a(backend, laptop, HandshakeRole::initiator);
    Side b(backend, phone, HandshakeRole::responder);
    runTask(a.store.remember(knownPhone));
    runTask(b.store.remember(knownLaptop));
    auto [sa, sb] = pair(a, b);
    EXPECT_TRUE(sa.trusted);
    EXPECT_TRUE(sb.trusted);
}

// Two different secrets still let both ends finish, and both report bound. The flag therefore says
// that this end had a secret, not that the secrets matched. A mismatch shows up as different
// session keys, while the short code stays equal because the binding does not enter it.
TEST_F(HandshakeTest, BindingSecretsEnterTheKey) {
    const Bytes secret1 = backend.randomBytes(32);
    Side a(backend, laptop, HandshakeRole::initiator, secret1);
    Side b(backend, phone, HandshakeRole::responder, backend.randomBytes(32));
    auto [sa, sb] = pair(a, b);
    EXPECT_TRUE(sa.bound && sb.bound);
    EXPECT_NE(toHex(sa.sessionKey.bytes()), toHex(sb.sessionKey.bytes()));
    EXPECT_EQ(sa.shortAuthenticationString, sb.shortAuthenticationString);

    Side c(backend, laptop, HandshakeRole::initiator, secret1);
    Side d(backend, phone, HandshakeRole::responder, secret1);
    auto [sc, sd] = pair(c, d);
    EXPECT_EQ(toHex(sc.sessionKey.bytes()), toHex(sd.sessionKey.bytes()));
}

TEST_F(HandshakeTest, LowOrderPeerKeyIsAFailureAndKeysAreSpentAfterFinish) {
    Side a(backend, laptop, HandshakeRole::initiator);
    Side b(backend, phone, HandshakeRole::responder);
    runTask(a.handshake.offer());
    // Must be queued between the two offer() calls, so that the phone's offer takes this key and
    // the laptop's does not.
    backend.queueX25519Public(Bytes(32, 0));  // the phone "offers" the zero point
    runTask(b.handshake.offer());
    a.handshake.receiveCommitment(b.handshake.commitment());
    b.handshake.receiveCommitment(a.handshake.commitment());
    // accept() lets the bad key through, since its length is right. The refusal comes from
    // finish().
    runTask(a.handshake.accept(HandshakeOffer::decode(b.handshake.revealOffer()), a.store));
    const HandshakeProof proofB = runTask(b.handshake.accept(HandshakeOffer::decode(a.handshake.revealOffer()), b.store));
    EXPECT_EQ(messageOf([&] { runTask(a.handshake.finish(proofB, a.store)); }), "peer ephemeral key is of low order");

    Side c(backend, laptop, HandshakeRole::initiator);
    Side d(backend, phone, HandshakeRole::responder);
    auto [proofC, proofD] = exchangeOffers(c, d);
    runTask(c.handshake.finish(proofD, c.store));
    // The proof is the same valid one as before, so what fails is the handshake's own key
    // material, which the first finish() used up.
    EXPECT_THROW(runTask(c.handshake.finish(proofD, c.store)), crypto::KeyDestroyedError);
}

TEST_F(HandshakeTest, OfferAndProofJson) {
    Side a(backend, laptop, HandshakeRole::initiator);
    const HandshakeOffer offer = HandshakeOffer::decode(testing::freshOffer(backend, laptop));
    // accept() is given a decoded offer, while the commitment was made over encoded bytes.
    // Decoding and encoding again must therefore reproduce the same content, or honest offers
    // would be refused.
    EXPECT_EQ(HandshakeOffer::decode(offer.encode()), offer);
    Json j = offer.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // Field order is part of the format, because the commitment covers the encoded bytes. This
    // order is not alphabetical, so the Json type has to keep insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"e", "i", "x", "n", "s"}));
    // The device signature is the one optional field and reads as empty when absent. The four
    // fields in the loop below must be present and must be strings.
    j.erase("s");
    EXPECT_EQ(HandshakeOffer::fromJson(j).deviceSignature, "");
    for (const char* key : {"e", "i", "x", "n"}) {
        Json missing = offer.toJson();
        missing.erase(key);
        EXPECT_THROW(HandshakeOffer::fromJson(missing), FormatError) << key;
        Json number = offer.toJson();
        number[key] = 5;
        EXPECT_THROW(HandshakeOffer::fromJson(number), FormatError) << key;
    }
    // Valid JSON that is not an object and text that is not JSON at all both end as FormatError,
    // so callers have one error type to handle.
    EXPECT_THROW(HandshakeOffer::decode(toBytes("[1]")), FormatError);
    EXPECT_THROW(HandshakeOffer::decode(toBytes("{nope")), FormatError);

    const HandshakeProof proof{Bytes(64, 7), true};
    EXPECT_EQ(toText(proof.encode()), R"({"s":")" + toBase64(Bytes(64, 7)) + R"(","k":true})");
    EXPECT_EQ(HandshakeProof::decode(proof.encode()), proof);
    EXPECT_THROW(HandshakeProof::decode(toBytes(R"({"k":true})")), FormatError);
    EXPECT_THROW(HandshakeProof::decode(toBytes(R"({"s":"AA==","k":"yes"})")), FormatError);
}

TEST(ProtocolLabelsTest, DistinctAndApartFromTheVaultWords) {
    for (std::size_t i = 0; i < labels::kAll.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a label with itself.
        for (std::size_t j = i + 1; j < labels::kAll.size(); ++j) EXPECT_NE(labels::kAll[i], labels::kAll[j]);
        for (std::string_view word : crypto::labels::kAllPurposeWords) {
            // Searches for the word directly after a slash, anywhere in the label. A longer
            // segment that merely begins with the word counts too: "/keys" would be caught by the
            // word "key".
            EXPECT_EQ(labels::kAll[i].find(std::string("/") + std::string(word)), std::string_view::npos);
        }
    }
}

// Fixed seeds and ephemeral keys give fixed bytes: any change to the labels, the
// transcript or the derivations shows here before it strands devices already in use.
// The values were computed independently of this code from the same inputs.
TEST_F(HandshakeTest, KnownAnswerVector) {
    auto initiator = testing::makeIdentity(backend, "Initiator", 0x11);
    auto responder = testing::makeIdentity(backend, "Responder", 0x22, "sig");
    // Queued after the identities are built and used up by the offers: 0x33 for the initiator,
    // which offers first, and 0x44 for the responder. Swapping the two offer() calls would change
    // the expected values.
    backend.queueX25519Private(Bytes(32, 0x33));
    backend.queueX25519Private(Bytes(32, 0x44));
    // Both ends need the same binding secret here, since it enters the session key compared at the
    // end.
    Side a(backend, initiator, HandshakeRole::initiator, Bytes(32, 0x55));
    Side b(backend, responder, HandshakeRole::responder, Bytes(32, 0x55));
    runTask(a.handshake.offer());
    runTask(b.handshake.offer());
    EXPECT_EQ(toHex(a.handshake.commitment()), "71c7e70464ab01167f17cd9c69f9242432a9491cc6de7245e1b474033fc3f64f");
    a.handshake.receiveCommitment(b.handshake.commitment());
    b.handshake.receiveCommitment(a.handshake.commitment());
    const HandshakeProof proofA = runTask(a.handshake.accept(HandshakeOffer::decode(b.handshake.revealOffer()), a.store));
    const HandshakeProof proofB = runTask(b.handshake.accept(HandshakeOffer::decode(a.handshake.revealOffer()), b.store));
    // The 64-byte signature is compared digit for digit, which works only because signing the same
    // input twice gives the same result.
    EXPECT_EQ(toHex(proofA.signature), "bd42f8c8e8ecad4051a6db41a3e3f6e08dc95de284d0482e8b5db77949bb1f85"
              "78af89f600fd26d425e9a3fd4412bf948805f3c93590a930ceb12d85370bdd00");
    const PairedSession sa = runTask(a.handshake.finish(proofB, a.store));
    EXPECT_EQ(toHex(sa.sessionKey.bytes()), "77fc11f8361e1df8209ccf5b7de47f7810453e50174ded51cd966d15a7e538be");
    EXPECT_EQ(sa.sessionId, "03e35f90a8ba349e");
    EXPECT_EQ(sa.shortAuthenticationString, "232 784");
}

}  // namespace
}  // namespace ostrel::link
