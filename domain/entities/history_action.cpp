/*
 * Maps history actions to their stored names and back through one table, with `edited` as the
 * fallback in both directions.
 */
#include "domain/entities/history_action.h"

#include <array>
#include <utility>

namespace ostrel::domain {
namespace {

constexpr std::array<std::pair<HistoryAction, std::string_view>, 7> kNames = {{
    {HistoryAction::created, "created"},
    {HistoryAction::edited, "edited"},
    {HistoryAction::renamed, "renamed"},
    {HistoryAction::moved, "moved"},
    {HistoryAction::copied, "copied"},
    {HistoryAction::archived, "archived"},
    {HistoryAction::restored, "restored"},
}};

}  // namespace

std::string_view nameOf(HistoryAction action) {
    for (const auto& [value, name] : kNames) {
        if (value == action) return name;
    }
    return "edited";
}

HistoryAction historyActionFromName(std::string_view name) {
    for (const auto& [value, known] : kNames) {
        if (known == name) return value;
    }
    // The unknown name itself is not kept: an entry read with "tagged" holds `edited` and is
    // written back as "edited".
    return HistoryAction::edited;
}

}  // namespace ostrel::domain
