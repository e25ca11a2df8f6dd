#pragma once

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/entities/history_entry.h"

namespace ostrel::item_history {

// Entries an item's own history keeps.
inline constexpr std::size_t kCap = 300;

// The stored list with the entry appended and cut back to the cap: entries without a
// snapshot (moves, copies, archivings) go first, oldest first; the versions that can be
// restored go only when there are not enough of the others.
std::vector<crypto::SecureJson> push(const std::vector<crypto::SecureJson>& stored, const domain::HistoryEntry& entry);

}  // namespace ostrel::item_history
