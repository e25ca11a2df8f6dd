/*
 * Finds and rewrites change stamps in opened node payloads, then seals the changed payloads into
 * new rows with matching read model entries. Restamp::again decides one stamp at a time, and both
 * the scan and the rewrite reach it through the same walk over a payload, so they agree on which
 * stamps change. The positions that aheadEntries yields go to restampEntries with the same entry
 * list, since that method dereferences payload and key without testing them again.
 */
#include "application/data/repositories/ahead_stamps.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

#include "application/data/repositories/off_thread.h"
#include "crypto/vault/vault_crypto.h"

namespace ostrel::ahead_stamps {

std::int64_t maxOrderingTimestamp(const crypto::NodePayload& payload) {
    // The payload's own stamp is the starting value, so it is the result when there are no fields,
    // children or tombstones.
    std::int64_t stamp = payload.updatedAt;
    for (const crypto::SecureJson& field : payload.fields) {
        const auto u = field.find("u");
        if (u != field.end() && u->is_number_integer()) stamp = std::max(stamp, u->get<std::int64_t>());
    }
    for (const crypto::ChildRef& ref : payload.children) stamp = std::max(stamp, ref.updatedAt);
    for (const auto& [id, removed] : payload.childTombstones) stamp = std::max(stamp, removed);
    return stamp;
}

std::int64_t Restamp::again(std::int64_t stamp) const {
    // With limit 1000, fresh 990 and shift -300, a stamp of 1200 becomes 900, while 1500 would
    // still be 1200 and so becomes 990.
    if (stamp > limit) {
        // Moved back by what its clock ran ahead; still past the limit, it is made now.
        if (shift < 0 && stamp + shift <= limit) return stamp + shift;
        return fresh;
    }
    // The default range, 0 to -1, holds no stamp. With shift 300, fresh 1000 and typedUntil 900,
    // 500 becomes 800, 700 becomes 900 and 950 stays, as the max keeps a stamp from moving back.
    if (shift > 0 && stamp >= typedFrom && stamp <= typedTo) {
        // Typed under a clock that ran behind: as late as the right time of its typing, so
        // that it neither loses to what was typed before it nor beats what came after.
        return std::min(stamp + shift, std::max(stamp, std::min(fresh, typedUntil)));
    }
    return stamp;
}

namespace {

// Calls `each` with every change stamp of the payload, which it may change.
template <typename Payload, typename Each>
void eachStamp(Payload& payload, Each each) {
    each(payload.updatedAt);
    for (auto& field : payload.fields) {
        const auto u = field.find("u");
        if (u == field.end() || !u->is_number_integer()) continue;
        std::int64_t stamp = u->template get<std::int64_t>();
        const std::int64_t before = stamp;
        each(stamp);
        // The stamp was copied out of the JSON, so a change must be written back. For a const
        // payload this is not compiled, which lets the read-only scan share the walk.
        if constexpr (!std::is_const_v<Payload>) {
            if (stamp != before) field["u"] = stamp;
        }
    }
    for (auto& ref : payload.children) each(ref.updatedAt);
    for (auto& [id, removed] : payload.childTombstones) each(removed);
}

}  // namespace

void restamp(crypto::NodePayload& payload, const Restamp& how) {
    eachStamp(payload, [&](std::int64_t& stamp) { stamp = how.again(stamp); });
}

bool restamped(const crypto::NodePayload& payload, const Restamp& how) {
    bool any = false;
    eachStamp(payload, [&](std::int64_t stamp) { any = any || how.again(stamp) != stamp; });
    return any;
}

std::vector<std::size_t> aheadEntries(const std::vector<OpenedGrantPtr>& entries, const Restamp& how,
                                      const std::atomic<bool>* cancel) {
    std::vector<std::size_t> ahead;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
        const OpenedGrant& entry = *entries[i];
        if (!entry.isContent() || !entry.readable() || !entry.key || !entry.row) continue;
        if (restamped(*entry.payload, how)) ahead.push_back(i);
    }
    return ahead;
}

Restamped restampEntries(crypto::VaultCrypto& crypto, const std::vector<OpenedGrantPtr>& entries,
                         const std::vector<std::size_t>& which, const Restamp& how,
                         const std::atomic<bool>* cancel) {
    struct Item {
        std::size_t slot = 0;
        std::optional<crypto::NodeRecord> row;
        OpenedGrantPtr entry;
    };
    // Each worker writes only to its own item, so no lock is needed and the results keep the order
    // of `which`.
    std::vector<Item> items(which.size());
    for (std::size_t i = 0; i < which.size(); ++i) items[i].slot = which[i];
    const auto work = [&](Item& item) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        const OpenedGrant& held = *entries[item.slot];
        crypto::NodePayload payload = *held.payload;
        restamp(payload, how);
        item.row = crypto.sealNode(held.grant.nodeId, *held.key, payload);
        auto entry = std::make_shared<OpenedGrant>();
        entry->grant = held.grant;
        entry->meta = held.meta;
        entry->key = held.key->clone();
        entry->row = HeldRow(*item.row);
        entry->payload = SharedPayload::make(std::move(payload));
        entry->opened = true;
        item.entry = std::move(entry);
    };
    if (items.size() < 8) {
        for (Item& item : items) work(item);
    } else {
        blockingMapOnAnyThread(items, work);
    }
    Restamped out;
    // A worker that saw cancel left its row empty, and the loop below dereferences each row. The
    // flag must therefore stay set once it is set.
    if (cancel != nullptr && cancel->load()) return out;
    out.rows.reserve(items.size());
    out.entries.reserve(items.size());
    out.heldSlots.reserve(items.size());
    for (Item& item : items) {
        out.rows.push_back(std::move(*item.row));
        out.entries.push_back(std::move(item.entry));
        out.heldSlots.push_back(item.slot);
    }
    return out;
}

}  // namespace ostrel::ahead_stamps
