#pragma once

// Small pieces shared by the vault_repository_*.cpp files; not part of any interface.

#include <string>

#include "crypto/vault/grant_meta.h"
#include "crypto/vault/node_payload.h"

namespace ostrel::repository_detail {

// A registry node: an unnamed folder whose payload carries the registry text.
inline crypto::NodePayload registryPayload(std::string text) {
    crypto::NodePayload payload;
    payload.type = crypto::NodeType::folder;
    payload.registry = std::move(text);
    return payload;
}

// The grant metadata of registry nodes: top level, unnamed folder, no order.
inline crypto::GrantMeta registryMeta() { return crypto::GrantMeta{"", "", crypto::NodeType::folder, 0}; }

}  // namespace ostrel::repository_detail
