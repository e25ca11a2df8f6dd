/*
 * Runs a pairing handshake in three rounds, each sending our message before awaiting the peer's:
 * commitments, offers, proofs. Our offer is revealed only after the peer's commitment has been
 * received, so the peer has to commit before it sees ours.
 */
#include "sync/pairing/handshake_exchange.h"

namespace ostrel::sync {

QCoro::Task<PairedSession> runHandshake(Handshake& handshake, HandshakeCarrier carrier, PeerStore& store) {
    co_await handshake.offer();
    co_await carrier.send(WireMessage{kCommitMessage, handshake.commitment()});
    const Bytes peerCommitment = co_await carrier.next(kCommitMessage);
    handshake.receiveCommitment(peerCommitment);
    co_await carrier.send(WireMessage{kOfferMessage, handshake.revealOffer()});
    const Bytes offerBody = co_await carrier.next(kOfferMessage);
    const HandshakeProof proof = co_await handshake.accept(HandshakeOffer::decode(offerBody), store);
    co_await carrier.send(WireMessage{kProofMessage, proof.encode()});
    const Bytes proofBody = co_await carrier.next(kProofMessage);
    co_return co_await handshake.finish(HandshakeProof::decode(proofBody), store);
}

}  // namespace ostrel::sync
