#pragma once

#include <string>
#include <vector>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel {

// The attachments of a node keep their own file keys, each wrapped under the node's key.
// When a node gets a new key (a revocation here, or a merge that adopts a peer's re-key)
// the wrapping moves to the new key and the file containers stay as they are. The media
// subsystem owns the attachment rows and provides this (MediaRepository); the vault
// repository only asks for the new wrappings before its transaction and stores them inside
// it.
class MediaKeyRewrapper {
public:
    struct Rewrapped {
        std::string mediaId;
        Bytes wrappedKey;
    };

    virtual ~MediaKeyRewrapper() = default;

    // Every attachment of the node whose file key the old key unwraps, wrapped under the
    // new key. Reads only; a wrapping the old key does not open is left out (and stays).
    virtual std::vector<Rewrapped> rewrap(const std::string& nodeId, const crypto::SecureBytes& oldKey,
                                          const crypto::SecureBytes& newKey) = 0;
    // Stores the new wrappings; runs inside the caller's transaction.
    virtual void store(const std::vector<Rewrapped>& keys) = 0;
};

}  // namespace ostrel
