/*
 * Converts a tree of share nodes to and from JSON and counts the secrets in it, each by recursion
 * over children. Writing leaves out empty parts, and reading fills them with defaults.
 */
#include "link/transfer/share_node.h"

#include "link/link_error.h"

namespace ostrel::link {

std::size_t ShareNode::secretCount() const {
    // A folder adds nothing itself: one holding two secrets and a subfolder with one more gives 3.
    std::size_t count = isFolder() ? 0 : 1;
    for (const ShareNode& child : children) count += child.secretCount();
    return count;
}

Json ShareNode::toJson() const {
    Json out = Json::object();
    out["n"] = name;
    out["t"] = type;
    if (!icon.empty()) out["i"] = icon;
    // An empty description is left out just like an absent one, so the two look the same to a
    // reader.
    if (description && !description->empty()) out["d"] = *description;
    if (!fields.empty()) out["f"] = fields;
    if (!children.empty()) {
        Json list = Json::array();
        for (const ShareNode& child : children) list.push_back(child.toJson());
        out["c"] = std::move(list);
    }
    return out;
}

ShareNode ShareNode::fromJson(const Json& json, std::size_t depth) {
    // Checked before the node is read, which bounds the recursion on input from a peer.
    if (depth > kMaxDepth) throw FormatError("share nodes are nested too deeply");
    ShareNode node;
    node.name = json::text(json, "n");
    node.type = json::text(json, "t");
    node.icon = json::optionalText(json, "i").value_or("");
    node.description = json::optionalText(json, "d");
    for (const Json& field : json::optionalList(json, "f")) {
        if (!field.is_object()) throw FormatError("a share field must be an object");
        node.fields.push_back(field);
    }
    for (const Json& child : json::optionalList(json, "c")) node.children.push_back(fromJson(child, depth + 1));
    return node;
}

}  // namespace ostrel::link
