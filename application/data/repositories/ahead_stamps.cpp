#include "application/data/repositories/ahead_stamps.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "application/data/repositories/off_thread.h"
#include "crypto/vault/vault_crypto.h"

namespace ostrel::ahead_stamps {

std::int64_t maxOrderingTimestamp(const crypto::NodePayload& payload) {
    std::int64_t stamp = payload.updatedAt;
    for (const crypto::SecureJson& field : payload.fields) {
        const auto u = field.find("u");
        if (u != field.end() && u->is_number_integer()) stamp = std::max(stamp, u->get<std::int64_t>());
    }
    for (const crypto::ChildRef& ref : payload.children) stamp = std::max(stamp, ref.updatedAt);
    for (const auto& [id, removed] : payload.childTombstones) stamp = std::max(stamp, removed);
    return stamp;
}

void restamp(crypto::NodePayload& payload, std::int64_t limit, std::int64_t fresh) {
    const auto again = [&](std::int64_t& stamp) {
        if (stamp > limit) stamp = fresh;
    };
    again(payload.updatedAt);
    for (crypto::SecureJson& field : payload.fields) {
        const auto u = field.find("u");
        if (u != field.end() && u->is_number_integer() && u->get<std::int64_t>() > limit) field["u"] = fresh;
    }
    for (crypto::ChildRef& ref : payload.children) again(ref.updatedAt);
    for (auto& [id, removed] : payload.childTombstones) again(removed);
}

std::vector<std::size_t> aheadEntries(const std::vector<OpenedGrantPtr>& entries, std::int64_t limit,
                                      const std::atomic<bool>* cancel) {
    std::vector<std::size_t> ahead;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
        const OpenedGrant& entry = *entries[i];
        if (!entry.isContent() || !entry.readable() || !entry.key || !entry.row) continue;
        if (maxOrderingTimestamp(*entry.payload) > limit) ahead.push_back(i);
    }
    return ahead;
}

Restamped restampEntries(crypto::VaultCrypto& crypto, const std::vector<OpenedGrantPtr>& entries,
                         const std::vector<std::size_t>& which, std::int64_t limit, std::int64_t fresh,
                         const std::atomic<bool>* cancel) {
    struct Item {
        std::size_t slot = 0;
        std::optional<crypto::NodeRecord> row;
        OpenedGrantPtr entry;
    };
    std::vector<Item> items(which.size());
    for (std::size_t i = 0; i < which.size(); ++i) items[i].slot = which[i];
    const auto work = [&](Item& item) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        const OpenedGrant& held = *entries[item.slot];
        crypto::NodePayload payload = *held.payload;
        restamp(payload, limit, fresh);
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
