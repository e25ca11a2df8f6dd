#pragma once

#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/bytes.h"
#include "link/pairing/handshake.h"
#include "link/peer_store.h"
#include "link/transport/wire_message.h"

namespace ostrel::link {

// Message types of the handshake on every carrier. "commit" carries the 32 raw bytes of
// a commitment; "offer" and "proof" carry UTF-8 JSON.
inline constexpr const char* kCommitMessage = "commit";
inline constexpr const char* kOfferMessage = "offer";
inline constexpr const char* kProofMessage = "proof";

// How a carrier (device link, session runner, pairing flows) moves handshake messages:
// send one message, and wait for the body of the peer's next message of one type.
struct HandshakeCarrier {
    std::function<QCoro::Task<void>(WireMessage)> send;
    std::function<QCoro::Task<Bytes>(std::string type)> next;
};

// The one message sequence of the handshake, the same for both roles: commit, wait for
// the peer's commitment, reveal the offer, wait for the peer's offer, prove, wait for
// the peer's proof, finish. Fails with the handshake's failures, a FormatError for a
// body that does not read, or whatever the carrier raises.
QCoro::Task<PairedSession> runHandshake(Handshake& handshake, HandshakeCarrier carrier, PeerStore& store);

}  // namespace ostrel::link
