/*
 * Maps a search hit to an icon character through the tree's opened node, testing for null before
 * the payload's type is read.
 */
#include "application/features/search/controller/search_hit_glyph.h"

#include "application/features/vault/controller/vault_tree.h"

namespace ostrel {

char32_t searchHitGlyph(const SearchHit& hit, const VaultTree& tree) {
    // The icon font's "folder" and "description".
    constexpr char32_t kFolder = 0xE2C7, kDocument = 0xE873;
    const std::shared_ptr<const OpenNode> node = tree.opened(hit.nodeId);
    return node && node->payload->type == crypto::NodeType::folder ? kFolder : kDocument;
}

}  // namespace ostrel
