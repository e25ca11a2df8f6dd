#pragma once

#include <string>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::link {

// Which side of the connection a device is: the side that dialled is the initiator. The
// role only orders the two offers in the transcript.
enum class HandshakeRole { initiator, responder };

// The outcome of a pairing handshake. Whoever closes the link or session destroys the
// session key.
struct PairedSession {
    crypto::SecureBytes sessionKey;  // 32 bytes; keys every envelope of the session
    Bytes peerIdentityKey;           // the peer's Ed25519 public key
    Bytes peerExchangeKey;           // the peer's X25519 exchange public key
    std::string peerName;
    std::string peerDeviceSignature;  // "" when the peer sent none
    std::string sessionId;            // 16 lower-case hex digits
    std::string shortAuthenticationString;  // "ddd ddd", compared by the users
    bool trusted = false;  // both sides already knew each other
    bool bound = false;    // this side mixed a binding secret into the key
};

}  // namespace ostrel::link
