/*
 * Drives a Handshake over a carrier in three rounds, each sending before it waits. Both sides run
 * the same steps, so waiting first would leave each side waiting for the other.
 */
#include "link/pairing/handshake_exchange.h"

namespace ostrel::link {

// Every awaited task is made in a statement of its own: this compiler destroys class
// temporaries of a co_await expression twice.
QCoro::Task<PairedSession> runHandshake(Handshake& handshake, HandshakeCarrier carrier, PeerStore& store) {
    auto offering = handshake.offer();
    co_await offering;

    auto sendingCommitment = carrier.send(WireMessage{kCommitMessage, handshake.commitment()});
    co_await sendingCommitment;
    auto commitmentArrival = carrier.next(kCommitMessage);
    const Bytes peerCommitment = co_await commitmentArrival;
    handshake.receiveCommitment(peerCommitment);

    // Must stay behind receiveCommitment: revealOffer throws until the peer's commitment is held.
    auto sendingOffer = carrier.send(WireMessage{kOfferMessage, handshake.revealOffer()});
    co_await sendingOffer;
    auto offerArrival = carrier.next(kOfferMessage);
    const Bytes offerBody = co_await offerArrival;
    // An unreadable body throws in decode, before accept runs, so no proof is signed or sent for
    // it.
    auto accepting = handshake.accept(HandshakeOffer::decode(offerBody), store);
    const HandshakeProof proof = co_await accepting;

    auto sendingProof = carrier.send(WireMessage{kProofMessage, proof.encode()});
    co_await sendingProof;
    auto proofArrival = carrier.next(kProofMessage);
    const Bytes proofBody = co_await proofArrival;
    // A failure in any step above leaves by exception, so a session is returned only after finish
    // completes.
    auto finishing = handshake.finish(HandshakeProof::decode(proofBody), store);
    co_return co_await finishing;
}

}  // namespace ostrel::link
