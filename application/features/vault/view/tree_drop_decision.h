#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/features/vault/view/tree_drop.h"

namespace ostrel {

// What a drop on a tree does. The list carries it out; deciding is kept apart so that
// every case can be checked without a drag.
namespace tree_drop {

// Nothing moves (no drop place, or a folder aimed into its own subtree).
struct Ignore {
    bool operator==(const Ignore&) const = default;
};
// The row came from another tab's tree: the profile tab handling takes it.
struct TabDrop {
    std::string nodeId;
    std::optional<std::string> source;
    std::optional<std::string> target;
    std::string folderId;
    bool operator==(const TabDrop&) const = default;
};
// A folder of the master's tree dropped into a profile's tree: share it there.
struct FolderShare {
    std::string folderId;
    std::string nodeId;
    std::string profileId;
    bool operator==(const FolderShare&) const = default;
};
// Reorder a folder within its own folder, without asking.
struct Reorder {
    std::string oldParentId;
    int index = 0;
    std::string newParentId;
    std::string nodeId;
    bool operator==(const Reorder&) const = default;
};
// Move a folder elsewhere once the user confirms.
struct ConfirmFolderMove {
    std::string destinationId;
    bool intoFolder = false;
    bool operator==(const ConfirmFolderMove&) const = default;
};
// A secret is never moved by the drop itself: the move-or-copy sheet opens on the place.
struct ChooseDestination {
    std::string destinationId;
    bool operator==(const ChooseDestination&) const = default;
};

using Action = std::variant<Ignore, TabDrop, FolderShare, Reorder, ConfirmFolderMove, ChooseDestination>;

struct Input {
    // The dropped row and the tree it is dropped on.
    const TreeRow& row;
    const std::vector<TreeRow>& rows;
    std::optional<TreeDrop> drop;
    // The profile of this tree (none for the main tree) and of the tree the drag began in
    // (none for the main tree, or when no drag is recorded).
    std::optional<std::string> profileId;
    std::optional<std::string> dragSource;
};

Action decide(const Input& in);

// Whether `folderId` is `ancestorId` or lies below it, walking parents through the rows
// (every row's folders are shown above it).
bool isWithin(const std::vector<TreeRow>& rows, const std::string& folderId, const std::string& ancestorId);

}  // namespace tree_drop

}  // namespace ostrel
