/*
 * Builds a share payload in two passes. The first collects everything below the selected items, so
 * that an item lying in another selected folder is not sent a second time at the top. The second
 * turns the remaining items into share nodes recursively, recording each in m_written. That set is
 * not cleared between builds, so a builder serves for one payload.
 */
#include "application/features/sharing/controller/share_builder.h"

#include <algorithm>

#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/controller/vault_tree.h"

namespace ostrel {

std::optional<OpenNode> ShareBuilder::open(const std::string& nodeId, crypto::NodeType type) {
    if (m_tree) {
        if (const auto cached = m_tree->opened(nodeId)) return cached->clone();
    }
    // A node that cannot be opened becomes an empty result, so it costs only itself: build counts
    // it when it is a top-level item, and the recursion leaves it out below a folder.
    try {
        return m_repository.reads().openChild(crypto::ChildRef{nodeId, "", type}, m_session);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A child takes its icon from the link that leads to it; a top-level item is reached without a
// link, so the tree is asked.
std::string ShareBuilder::iconOf(const std::string& nodeId) const { return m_tree ? m_tree->selection().iconOf(nodeId) : ""; }

void ShareBuilder::collectDescendants(const OpenNode& node, std::set<std::string>& descendants,
                                      const std::string& startId) {
    for (const crypto::ChildRef& ref : node.payload->children) {
        // A folder that (in a damaged tree) contains itself is still its own top level.
        if (ref.archivedAt || ref.id == startId) continue;
        // The id is recorded before the child is opened, which ends loops and makes an unreadable
        // child count as a descendant too.
        if (!descendants.insert(ref.id).second) continue;
        if (std::optional<OpenNode> child = open(ref.id, ref.type)) collectDescendants(*child, descendants, startId);
    }
}

link::ShareNode ShareBuilder::toShareNode(const OpenNode& node, std::string icon, std::size_t depth) {
    // Recorded before the children are visited, so a folder that leads back to itself finds its
    // own id and stops there.
    m_written.insert(node.id);
    link::ShareNode out;
    out.name = node.payload->name;
    out.type = node.payload->type == crypto::NodeType::folder ? link::ShareNode::kFolder : link::ShareNode::kSecret;
    out.icon = std::move(icon);
    if (node.payload->description && !node.payload->description->empty()) out.description = node.payload->description;
    for (const domain::SecretField& field : node.fields()) out.fields.push_back(field.toJson());
    // Depth counts from 1 at the top level; a folder at the limit is still written, but without
    // its children.
    if (depth >= link::ShareNode::kMaxDepth) return out;
    for (const crypto::ChildRef& ref : node.payload->children) {
        // An item linked from two folders goes under the one reached first.
        if (ref.archivedAt || m_written.contains(ref.id)) continue;
        std::optional<OpenNode> child = open(ref.id, ref.type);
        if (!child || child->payload->archivedAt) continue;
        out.children.push_back(toShareNode(*child, ref.icon, depth + 1));
    }
    return out;
}

BuiltShare ShareBuilder::build(const std::vector<std::string>& nodeIds, std::string senderName, std::int64_t sentAt) {
    BuiltShare built;
    std::set<std::string> descendants;
    for (const std::string& id : nodeIds) {
        if (std::optional<OpenNode> node = open(id, crypto::NodeType::folder)) collectDescendants(*node, descendants, id);
    }
    std::vector<std::string> topLevel;
    for (const std::string& id : nodeIds) {
        // With folder F, a secret S inside it and F again selected, only one F remains.
        if (descendants.contains(id) || std::find(topLevel.begin(), topLevel.end(), id) != topLevel.end()) continue;
        topLevel.push_back(id);
    }

    link::SharePayload payload;
    payload.scope = link::ShareScope::secrets;
    for (const std::string& id : topLevel) {
        if (m_written.contains(id)) continue;
        std::optional<OpenNode> node = open(id, crypto::NodeType::secret);
        if (!node) {
            ++built.unreadable;
            continue;
        }
        if (node->payload->archivedAt) continue;
        link::ShareNode shared = toShareNode(*node, iconOf(id), 1);
        // One folder among the top-level nodes is enough to make the whole payload a folder share.
        if (shared.isFolder()) payload.scope = link::ShareScope::folder;
        payload.nodes.push_back(std::move(shared));
    }
    // The count of unreadable items is still returned, so the caller can tell a failed selection
    // from one that was merely archived.
    if (payload.nodes.empty()) return built;
    payload.senderName = std::move(senderName);
    payload.sentAt = sentAt;
    built.payload = std::move(payload);
    return built;
}

}  // namespace ostrel
