#pragma once

#include <string_view>

namespace ostrel::domain {

// What was done to an item, as its history keeps it. Stored by name.
enum class HistoryAction { created, edited, renamed, moved, copied, archived, restored };

// The stored name ("created", ...).
std::string_view nameOf(HistoryAction action);

// The action of that name; any other name reads as `edited`, so entries written by a
// newer build still show.
HistoryAction historyActionFromName(std::string_view name);

}  // namespace ostrel::domain
