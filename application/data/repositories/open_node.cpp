/*
 * Filters a node's stored fields down to the live ones; a malformed field throws even if marked
 * deleted.
 */
#include "application/data/repositories/open_node.h"

namespace ostrel {

std::vector<domain::SecretField> OpenNode::fields() const {
    std::vector<domain::SecretField> live;
    for (const auto& map : payload->fields) {
        domain::SecretField field = domain::SecretField::fromJson(map);
        if (!field.deleted()) live.push_back(std::move(field));
    }
    return live;
}

}  // namespace ostrel
