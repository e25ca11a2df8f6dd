#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "application/data/repositories/session_read_model.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/node_record.h"

namespace ostrel {

namespace crypto {
class VaultCrypto;
}

// Change stamps past what any device's clock accepts, and how this device gives its own
// such stamps again once its clock is set right: what was typed under the fast clock then
// reaches the other devices as a change made now, instead of being held there for good.
// Everything here is pure, so that ten thousand nodes are scanned and sealed on the worker
// pool while the event loop goes on.
namespace ahead_stamps {

// The largest change stamp a payload carries (its own, its fields', its child links' and
// tombstones'); history times and createdAt do not count.
std::int64_t maxOrderingTimestamp(const crypto::NodePayload& payload);

// Gives every change stamp of the payload past `limit` the stamp `fresh` instead. Stamps
// within the allowance keep their value, so what was changed under a right clock keeps its
// order against the other devices' changes.
void restamp(crypto::NodePayload& payload, std::int64_t limit, std::int64_t fresh);

// The positions of the readable content entries whose payload carries a stamp past
// `limit`. Stops early, with what it found, once cancel is set.
std::vector<std::size_t> aheadEntries(const std::vector<OpenedGrantPtr>& entries, std::int64_t limit,
                                      const std::atomic<bool>* cancel);

struct Restamped {
    // The rows to write, sealed under each node's key.
    std::vector<crypto::NodeRecord> rows;
    // The read model's entry for each row (its grant, meta and key with the new row and
    // payload), and where the entry it replaces stood in the entries given.
    std::vector<OpenedGrantPtr> entries;
    std::vector<std::size_t> heldSlots;
};

// The payloads of the entries at those positions stamped again and sealed, spread over the
// worker pool. Empty when cancel was set meanwhile.
Restamped restampEntries(crypto::VaultCrypto& crypto, const std::vector<OpenedGrantPtr>& entries,
                         const std::vector<std::size_t>& which, std::int64_t limit, std::int64_t fresh,
                         const std::atomic<bool>* cancel);

}  // namespace ahead_stamps
}  // namespace ostrel
