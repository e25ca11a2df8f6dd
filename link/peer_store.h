#pragma once

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/bytes.h"
#include "link/peer.h"

namespace ostrel::link {

// The paired and verified peers of this device, keyed by the standard base64 text of
// their public key.
class PeerStore {
public:
    virtual ~PeerStore() = default;

    virtual QCoro::Task<std::vector<Peer>> all() = 0;
    // The peer whose key equals the given bytes, or nothing.
    virtual QCoro::Task<std::optional<Peer>> find(Bytes publicKey) = 0;
    // Stores the peer, replacing any entry with the same public key.
    virtual QCoro::Task<void> remember(Peer peer) = 0;
    // Removes the entry with that key, if any.
    virtual QCoro::Task<void> forget(Bytes publicKey) = 0;
};

}  // namespace ostrel::link
