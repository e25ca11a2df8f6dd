#pragma once

#include <optional>
#include <string>
#include <variant>

#include "link/share/share_payload.h"
#include "link/share/transfer_frame.h"

namespace ostrel::link {

// The channel ended (no reason), the runner failed (the failure's printed text), or the
// runner was closed (no reason).
struct SessionEnded {
    std::optional<std::string> reason;
};

// A frame was accepted.
struct TransferProgressed {
    TransferProgress progress;
};

// A "request" message was read.
struct RequestReceived {};

// A whole payload arrived and opened. Every listener shares the one payload.
struct PayloadOffered {
    SharedPayload payload;
    std::string peerName;
};

// The handshake finished and the devices do not trust each other: the users compare the
// code.
struct VerifyPeerRequested {
    std::string shortAuthenticationString;
    std::string peerName;
    std::string peerFingerprint;
};

using SessionEvent = std::variant<SessionEnded, TransferProgressed, RequestReceived, PayloadOffered, VerifyPeerRequested>;

}  // namespace ostrel::link
