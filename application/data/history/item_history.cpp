/*
 * Works on a copy of the stored list in two passes: the first drops surplus entries that have no
 * snapshot, the second cuts what surplus remains from the front, where the oldest are.
 */
#include "application/data/history/item_history.h"

namespace ostrel::item_history {

namespace {

using Json = crypto::SecureJson;

// The name under which an entry carries the version it can restore.
constexpr const char* kSnapshotName = "nm";

bool hasSnapshot(const Json& entry) {
    const auto it = entry.find(kSnapshotName);
    return it != entry.end() && !it->is_null();
}

}  // namespace

std::vector<Json> push(const std::vector<Json>& stored, const domain::HistoryEntry& entry) {
    std::vector<Json> list = stored;
    list.push_back(entry.toSecureJson());
    if (list.size() <= kCap) return list;
    // With 302 entries, one of them without a snapshot, excess is 2: the loop drops that one,
    // leaving 301, and the erase below removes the oldest.
    std::size_t excess = list.size() - kCap;
    std::vector<Json> kept;
    kept.reserve(list.size());
    for (Json& item : list) {
        if (excess > 0 && !hasSnapshot(item)) {
            --excess;
            continue;
        }
        kept.push_back(std::move(item));
    }
    if (kept.size() > kCap) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - kCap));
    return kept;
}

}  // namespace ostrel::item_history
