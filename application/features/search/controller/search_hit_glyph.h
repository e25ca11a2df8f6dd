#pragma once

#include "application/features/search/controller/search_index.h"

namespace ostrel {

class VaultTree;

// The glyph a hit is listed with: a folder's for a folder, a document's for a secret (and
// for a node the tree has not opened, whose kind it cannot tell).
char32_t searchHitGlyph(const SearchHit& hit, const VaultTree& tree);

}  // namespace ostrel
