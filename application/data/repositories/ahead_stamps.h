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

// Change stamps typed under a wrong clock, and how this device gives them again once its
// clock is set right. Stamps past what any device's clock accepts would be held by the
// others for good; stamps typed under a clock that ran behind would lose to edits made
// before them. Given again, each orders as it was typed (when the devices measured how far
// off the clock was), or else as a change made now.
// Everything here is pure, so that ten thousand nodes are scanned and sealed on the worker
// pool while the event loop goes on.
namespace ahead_stamps {

// The largest change stamp a payload carries (its own, its fields', its child links' and
// tombstones'); history times and createdAt do not count.
std::int64_t maxOrderingTimestamp(const crypto::NodePayload& payload);

// How the stamps of one pass are given again.
struct Restamp {
    // Stamps past this lie past what any device's clock accepts now.
    std::int64_t limit = 0;
    // A stamp of a change made now: for stamps nothing better places.
    std::int64_t fresh = 0;
    // How far off the clock they were typed under was found to be, in stamp units: negative
    // when it ran ahead, and stamps past the limit move back by it; positive when it ran
    // behind, and the stamps this device gave its own changes meanwhile (typedFrom to
    // typedTo) move forward by it, never past fresh nor past typedUntil (when the last of
    // them was typed, by the right time). Zero when no device measured it.
    std::int64_t shift = 0;
    std::int64_t typedFrom = 0;
    std::int64_t typedTo = -1;
    std::int64_t typedUntil = 0;

    // The stamp given in place of `stamp` (itself when it stays).
    std::int64_t again(std::int64_t stamp) const;
};

// Gives every change stamp of the payload its stamp again. Stamps within the allowance and
// outside the typed range keep their value, so what was changed under a right clock keeps
// its order against the other devices' changes.
void restamp(crypto::NodePayload& payload, const Restamp& how);

// Whether the payload carries a stamp that is given again.
bool restamped(const crypto::NodePayload& payload, const Restamp& how);

// The positions of the readable content entries whose payload carries a stamp that is given
// again. Stops early, with what it found, once cancel is set.
std::vector<std::size_t> aheadEntries(const std::vector<OpenedGrantPtr>& entries, const Restamp& how,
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
                         const std::vector<std::size_t>& which, const Restamp& how,
                         const std::atomic<bool>* cancel);

}  // namespace ahead_stamps
}  // namespace ostrel
