// A search hit on a folder is listed with the folder glyph, a secret's with the document
// glyph: the list tells the two apart as the tree does.
#include <gtest/gtest.h>

#include "application/features/search/controller/search_hit_glyph.h"
#include "application/features/search/controller/vault_search.h"
#include "application/features/vault/controller/vault_tree.h"
#include "tests/application/features/secret/secret_screen_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

class SearchHitGlyphTest : public SecretScreenTest {};

TEST_F(SearchHitGlyphTest, AFolderHitShowsTheFolderGlyph) {
    const OpenNode folder = add("Work", NodeType::folder, home);
    const OpenNode secret = add("Work laptop", NodeType::secret, home);
    runTask(tree->reload());
    const std::vector<SearchHit> hits = SearchIndex(runTask(tree->selection().searchNodes())).query("work");
    ASSERT_EQ(hits.size(), 2u);
    for (const SearchHit& hit : hits) {
        SCOPED_TRACE(hit.title);
        const char32_t expected = hit.nodeId == folder.id ? char32_t(0xE2C7) : char32_t(0xE873);
        EXPECT_EQ(searchHitGlyph(hit, *tree), expected);
    }
    EXPECT_TRUE(hits[0].nodeId == secret.id || hits[1].nodeId == secret.id);
}

}  // namespace
}  // namespace ostrel::test
