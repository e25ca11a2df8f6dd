/*
 * Maps a drop to one action value without carrying it out. decide first separates drags from
 * another tree, which count even without a drop place, then treats drops within the tree, using
 * isWithin to keep a folder out of its own subtree.
 */
#include "application/features/vault/view/tree_drop_decision.h"

#include <unordered_map>
#include <unordered_set>

namespace ostrel::tree_drop {

bool isWithin(const std::vector<TreeRow>& rows, const std::string& folderId, const std::string& ancestorId) {
    std::unordered_map<std::string, std::string> parentOf;
    // A node shown in two folders keeps the parent of its first row.
    for (const TreeRow& r : rows) parentOf.try_emplace(r.ref.id, r.parentId);
    std::unordered_set<std::string> seen;  // a damaged tree must not loop for ever
    for (std::string at = folderId; !at.empty() && seen.insert(at).second;) {
        if (at == ancestorId) return true;
        const auto it = parentOf.find(at);
        if (it == parentOf.end()) return false;
        at = it->second;
    }
    return false;
}

Action decide(const Input& in) {
    if (in.dragSource != in.profileId) {
        const std::string folderId =
            in.drop && in.drop->mode == TreeDrop::Mode::into && in.drop->row ? in.drop->row->ref.id : std::string();
        if (!in.profileId) return TabDrop{in.row.ref.id, in.dragSource, std::nullopt, ""};
        if (!in.dragSource) return FolderShare{folderId, in.row.ref.id, *in.profileId};
        return TabDrop{in.row.ref.id, in.dragSource, in.profileId, folderId};
    }
    if (!in.drop) return Ignore{};
    const TreeDrop& drop = *in.drop;
    const bool into = drop.mode == TreeDrop::Mode::into && drop.row;
    // An into drop lands in the folder row itself, a before or after drop in the folder around the
    // target row.
    const std::string destination = into ? drop.row->ref.id : drop.parentId;
    if (in.row.ref.type != crypto::NodeType::folder) return ChooseDestination{destination};
    // isWithin is also true for equal ids, so a folder dropped into itself is ignored here, before
    // the reorder check.
    if (isWithin(in.rows, destination, in.row.ref.id)) return Ignore{};
    if (destination == in.row.parentId) return Reorder{in.row.parentId, drop.index, drop.parentId, in.row.ref.id};
    return ConfirmFolderMove{destination, into};
}

}  // namespace ostrel::tree_drop
