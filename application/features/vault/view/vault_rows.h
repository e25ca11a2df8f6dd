#pragma once

#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "application/features/vault/controller/tree_row.h"

namespace ostrel {

// One node of the tree, as a row of the list.
struct ItemRow {
    TreeRow row;
    bool operator==(const ItemRow&) const = default;
};

// The closing row of an expanded folder, where a new item is added to it. Its depth is
// that of the folder's children.
struct AddRow {
    std::string folderId;
    int depth = 0;
    std::string folderName;
    bool operator==(const AddRow&) const = default;
};

using VaultRow = std::variant<ItemRow, AddRow>;

// For each level from 0 to a row's depth: whether that level's guide line continues
// below the row. The last entry is the row's own level; entry 0 is never drawn.
using GuideFlags = std::vector<bool>;
using GuideMap = std::unordered_map<std::string, GuideFlags>;

// The list's rows: the tree rows with an add row after the last row below each expanded
// folder (innermost first where several folders end together).
std::vector<VaultRow> buildVaultRows(const std::vector<TreeRow>& rows);

// The guide flags of every node shown. A node shown in several rows keeps the flags of
// its topmost row; add rows take no part.
GuideMap treeGuides(const std::vector<TreeRow>& rows);

// A closing row's flags: its folder's flags and a false own level; none for none.
GuideFlags footerGuides(const GuideFlags& folderFlags);

// The flags an item row paints with: its node's flags when they fit its depth, else
// every line continuing (better a line too many than a gap in the tree).
GuideFlags itemGuides(const GuideMap& guides, const TreeRow& row);

}  // namespace ostrel
