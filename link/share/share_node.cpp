#include "link/share/share_node.h"

#include "link/json_writer.h"
#include "link/share/share_text.h"

namespace ostrel::link {

std::size_t ShareNode::secretCount() const {
    std::size_t count = isFolder() ? 0 : 1;
    for (const ShareNode& child : children) count += child.secretCount();
    return count;
}

Json ShareNode::toJson() const {
    Bytes text;
    share_text::appendNode(text, *this, 1, 0);
    json::Reader reader(text);
    return json::readValue<Json>(reader, reader.next());
}

ShareNode ShareNode::fromJson(const Json& json, std::size_t depth) {
    Bytes text;
    json::appendValue(text, json);
    return share_text::readNode(text, depth);
}

}  // namespace ostrel::link
