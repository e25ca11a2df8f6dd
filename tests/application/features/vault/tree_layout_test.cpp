/*
 * Checks how the vault's nodes become an ordered list of rows. Nodes go into a cache by id, and
 * flattening walks from the roots through the expanded folders, looking up each folder's children
 * there. Separate tests cover the choice of the home root, which the flattening takes as given,
 * and the ordering of one folder's children, which reads its times from the same cache. The last
 * test covers the cache itself, since a lookup that went wrong would upset both.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "application/features/vault/controller/tree_layout.h"
#include "domain/entities/history_stamp.h"

namespace ostrel {
namespace {

using crypto::ChildRef;
using crypto::NodeType;

constexpr NodeType F = NodeType::folder;
constexpr NodeType S = NodeType::secret;

// Name and id are the same text, so expected lists can use either. An archived child differs only
// in holding a value where the others hold none.
ChildRef ref(const std::string& id, NodeType type, bool archived = false) {
    return ChildRef{id, id, type, "", archived ? std::optional<std::int64_t>(7) : std::nullopt, 0};
}

OpenNode node(const std::string& id, NodeType type, std::int64_t createdAt, std::vector<ChildRef> children = {}) {
    OpenNode made{id, {}, crypto::SecureBytes::zeros(32)};
    made.payload.mutate().name = id;
    made.payload.mutate().type = type;
    made.payload.mutate().createdAt = createdAt;
    made.payload.mutate().children = std::move(children);
    return made;
}

// Two spaces stand for each level of depth, so one list of strings checks both order and nesting.
std::vector<std::string> described(const std::vector<TreeRow>& rows) {
    std::vector<std::string> out;
    for (const TreeRow& row : rows) out.push_back(std::string(2 * row.depth, ' ') + row.ref.name);
    return out;
}

// One graph for every flattening case: a home folder listing two folders that share a
// linked secret, one of which lists the other again and an archived secret; an expanded
// folder that was never decrypted; a second root folder and a loose secret.
class Flatten : public ::testing::Test {
protected:
    Flatten() {
        // The cache must be filled first, since the roots are then taken from it by id.
        for (OpenNode& made : nodes()) cache.put(std::move(made));
        // Home is given twice on purpose: the expected rows show it, or its children, only once.
        for (const char* id : {"Home", "Second", "Home", "Loose"}) roots.push_back(cache.shared(id));
    }

    static std::vector<OpenNode> nodes() {
        std::vector<OpenNode> all;
        all.push_back(node("Home", F, 1, {ref("A", F), ref("B", F), ref("Unopened", F), ref("Note", S)}));
        all.push_back(node("A", F, 2, {ref("Pin", S), ref("Linked", S)}));
        all.push_back(node("B", F, 3, {ref("Linked", S), ref("A", F), ref("Gone", S, true)}));
        all.push_back(node("Second", F, 5, {ref("Card", S)}));
        all.push_back(node("Loose", S, 6));
        for (const char* id : {"Pin", "Linked", "Note", "Card", "Gone"}) all.push_back(node(id, S, 4));
        return all;
    }

    std::vector<std::string> rows(const std::vector<const char*>& open, bool masterView,
                                  std::optional<std::string> home = "Home") {
        OrderedIdSet expanded;
        for (const char* id : open) expanded.insert(id);
        return described(flattenTree(TreeLayout{roots, cache, expanded, home, masterView}));
    }

    OpenNodeCache cache;
    VaultTreeState::Roots roots;
};

TEST_F(Flatten, ListsEachFolderOnceEachLinkOnEveryPathAndNoArchivedChild) {
    struct Case {
        const char* name;
        std::vector<const char*> expanded;
        bool masterView;
        std::vector<std::string> rows;
    };
    // B also lists A and Gone, but shows neither: A already has its place under Home, and Gone is
    // archived. Linked is a secret, so it appears under both A and B. Unopened is expanded but has
    // no node in the cache, so it is a row with nothing below it. In the third case A is expanded
    // too, yet stays out of sight because Home is collapsed.
    const std::vector<Case> cases = {
        {"master view: the home root's children stand in its place",
         {"Home", "A", "B", "Unopened", "Second"},
         true,
         {"A", "  Pin", "  Linked", "B", "  Linked", "Unopened", "Note", "Second", "  Card", "Loose"}},
        {"any other view shows the home root as a row",
         {"Home", "A", "B", "Unopened", "Second"},
         false,
         {"Home", "  A", "    Pin", "    Linked", "  B", "    Linked", "  Unopened", "  Note", "Second", "  Card",
          "Loose"}},
        {"a collapsed home root is a row even in the master view", {"A"}, true, {"Home", "Second", "Loose"}},
        {"a folder placed once stays placed when collapsed", {"Home", "B"}, true,
         {"A", "B", "  Linked", "Unopened", "Note", "Second", "Loose"}},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.expanded, c.masterView), c.rows) << c.name;
}

TEST_F(Flatten, RowsNameTheFolderThatListsThem) {
    OrderedIdSet expanded({"Home", "A", "B", "Second"});
    const std::optional<std::string> home = "Home";
    const std::vector<TreeRow> flat = flattenTree(TreeLayout{roots, cache, expanded, home, true});
    std::vector<std::string> places;
    // Each place reads as id, then the parent after "<", then "+" if expanded. Children of Home
    // name it as their parent even though it has no row of its own here, and a root has an empty
    // parent, as in "Second<+".
    for (const TreeRow& row : flat) places.push_back(row.ref.id + "<" + row.parentId + (row.expanded ? "+" : ""));
    EXPECT_EQ(places, (std::vector<std::string>{"A<Home+", "Pin<A", "Linked<A", "B<Home+", "Linked<B",
                                                "Unopened<Home", "Note<Home", "Second<+", "Card<Second",
                                                "Loose<"}));
}

TEST(HomeRoot, IsTheOldestFolderForTheMasterAndTheOnlyRootForOthers) {
    const auto list = [&](std::initializer_list<OpenNode*> made) {
        VaultTreeState::Roots out;
        // The same nodes are used in several lists, so each list gets its own clones.
        for (OpenNode* n : made) out.push_back(std::make_shared<const OpenNode>(n->clone()));
        return out;
    };
    // The number in each name is its creation time.
    OpenNode f10 = node("f10", F, 10), g10 = node("g10", F, 10), f5 = node("f5", F, 5);
    OpenNode s1 = node("s1", S, 1), s2 = node("s2", S, 2);
    struct Case {
        const char* name;
        bool master;
        VaultTreeState::Roots roots;
        std::optional<std::string> home;
    };
    // For the master, age counts only among folders: s1 is older than f10 but loses to it, and
    // with secrets alone the first in the list wins, not the older s1. Without the master flag, a
    // home needs exactly one root, which may be a secret.
    const std::vector<Case> cases = {
        {"equal times: the earlier in the list", true, list({&f10, &g10}), "f10"},
        {"the oldest folder", true, list({&f10, &f5}), "f5"},
        {"a folder before any secret", true, list({&s1, &f10}), "f10"},
        {"no folder: the first root", true, list({&s2, &s1}), "s2"},
        {"no roots", true, {}, std::nullopt},
        {"profile: the only root", false, list({&s1}), "s1"},
        {"profile: two roots, no home", false, list({&f5, &f10}), std::nullopt},
        {"profile: no roots", false, {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseHomeRoot(c.master, c.roots), c.home) << c.name;
}

TEST(Ordering, EveryOrderAndGroupingKeepsTheStoredOrderOnTies) {
    // "Alpha" and "alpha" tie by name; "delta" was never decrypted, so its times are 0.
    OpenNodeCache cache;
    cache.put(node("beta", F, 30));
    OpenNode alphaUpper = node("Alpha", S, 10);
    const domain::HistoryStamp stamp{"Desk", "Master", "m", true};
    // Alpha is the oldest cached node, created at 10, but both history times are above Gamma's 40,
    // so recent use puts it first while date added puts it below alpha's 15.
    alphaUpper.payload.mutate().history.push_back(stamp.entry(domain::HistoryAction::copied, 50).toJson());
    alphaUpper.payload.mutate().history.push_back(stamp.entry(domain::HistoryAction::edited, 90).toJson());
    cache.put(std::move(alphaUpper));
    cache.put(node("alpha", S, 15));
    cache.put(node("Gamma", F, 40));
    const std::vector<ChildRef> stored = {ref("beta", F), ref("Alpha", S), ref("alpha", S), ref("Gamma", F),
                                          ref("delta", S)};

    struct Case {
        SortOrder order;
        SortGrouping grouping;
        std::vector<std::string> names;
    };
    using G = SortGrouping;
    using O = SortOrder;
    // Grouping comes first and the order applies within each group. Names compare without regard
    // to case, so Gamma follows delta. Both time orders run from newest to oldest, and a node
    // without history counts as used when it was created: Gamma 40, beta 30, alpha 15. With its
    // times at 0, delta comes last.
    const std::vector<Case> cases = {
        {O::manual, G::none, {"beta", "Alpha", "alpha", "Gamma", "delta"}},
        {O::alphabetical, G::none, {"Alpha", "alpha", "beta", "delta", "Gamma"}},
        {O::recentlyUsed, G::none, {"Alpha", "Gamma", "beta", "alpha", "delta"}},
        {O::dateAdded, G::none, {"Gamma", "beta", "alpha", "Alpha", "delta"}},
        {O::manual, G::foldersFirst, {"beta", "Gamma", "Alpha", "alpha", "delta"}},
        {O::alphabetical, G::foldersFirst, {"beta", "Gamma", "Alpha", "alpha", "delta"}},
        {O::recentlyUsed, G::foldersFirst, {"Gamma", "beta", "Alpha", "alpha", "delta"}},
        {O::dateAdded, G::foldersFirst, {"Gamma", "beta", "alpha", "Alpha", "delta"}},
        {O::manual, G::secretsFirst, {"Alpha", "alpha", "delta", "beta", "Gamma"}},
        {O::alphabetical, G::secretsFirst, {"Alpha", "alpha", "delta", "beta", "Gamma"}},
        {O::recentlyUsed, G::secretsFirst, {"Alpha", "alpha", "delta", "Gamma", "beta"}},
        {O::dateAdded, G::secretsFirst, {"alpha", "Alpha", "delta", "Gamma", "beta"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const ChildRef* child : orderedChildren(stored, c.order, c.grouping, cache)) names.push_back(child->name);
        EXPECT_EQ(names, c.names) << labelOf(c.order) << " / " << labelOf(c.grouping);
    }
}

// The cache finds its entries by the ids of the nodes it holds, not by copies of them: a
// node put in place of another, or left after others were erased and the rest moved up,
// is still found by its id once the node it replaced is gone and the index has grown.
TEST(Cache, FindsEachNodeByItsIdAfterReplacingErasingAndGrowing) {
    OpenNodeCache cache;
    // Text this long is kept outside the string object and freed with it, so an index key that
    // still pointed into a replaced node's id would be left dangling.
    const auto idOf = [](int i) { return "node-with-an-id-too-long-to-be-inline-" + std::to_string(i); };
    for (int i = 0; i < 40; ++i) cache.put(node(idOf(i), S, i));
    // Replaced: the first node is let go of here, its id with it.
    for (int i = 0; i < 40; i += 2) cache.put(node(idOf(i), S, 1000 + i));
    // Erased: enough for the rest to move up.
    for (int i = 1; i < 40; i += 4) cache.erase(idOf(i));
    // Grown: the index is laid out again over every id it holds.
    for (int i = 40; i < 400; ++i) cache.put(node(idOf(i), S, i));
    for (int i = 0; i < 400; ++i) {
        // The erased ids are 1, 5, 9 and so on up to 37. They are odd and the replaced ones are
        // even, so no id is both.
        const bool erased = i < 40 && i % 4 == 1;
        // This has to stop the test on failure, as the lines below read the node that was found.
        ASSERT_EQ(cache.contains(idOf(i)), !erased) << i;
        if (erased) continue;
        // A replaced node must show its second time: 6 gives 1006, while 7 keeps 7.
        const std::int64_t created = i < 40 && i % 2 == 0 ? 1000 + i : i;
        EXPECT_EQ(cache.createdAt(idOf(i)), created) << i;
        // The node's own id is compared, as the index could also lead to a neighbour that moved
        // up.
        EXPECT_EQ(cache.find(idOf(i))->id, idOf(i));
    }
    // 400 ids were put in and 10 erased; replacing a node adds nothing to the count.
    EXPECT_EQ(cache.size(), 390U);
}

}  // namespace
}  // namespace ostrel
