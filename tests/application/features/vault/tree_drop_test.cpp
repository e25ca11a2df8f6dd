/*
 * Checks what happens to a tree row dragged over the list, from pointer height to action. The
 * resolver turns a height into a drop place, using the rows and their laid-out boxes; the decision
 * then turns such a place, the dragged row and the tabs involved into an action. The two are
 * tested apart, so the decision cases build their drop places by hand. The last test covers the
 * scrolling near the list's edges, which is plain arithmetic on numbers.
 */
#include "application/features/vault/view/auto_scroll.h"
#include "application/features/vault/view/tree_drop_decision.h"
#include "application/features/vault/view/tree_drop_resolver.h"

#include <gtest/gtest.h>

#include "tests/application/features/vault/tree_row_maker.h"

namespace ostrel::tree_drop_test {

namespace {

using Mode = TreeDrop::Mode;
using Box = TreeDropResolver::Box;

TreeRow folder(const char* id, const char* parent, int depth, bool expanded = false) {
    return test::treeRow(id, parent, depth, crypto::NodeType::folder, expanded);
}
TreeRow secret(const char* id, const char* parent, int depth) {
    return test::treeRow(id, parent, depth, crypto::NodeType::secret);
}

// Rows of 50 pixels stacked from the top, each with a box.
std::vector<std::optional<Box>> stacked(std::size_t n, double top = 0) {
    std::vector<std::optional<Box>> out;
    // Each box ends where the next begins, so a height such as 250 touches two rows and the
    // resolver has to pick one.
    for (std::size_t i = 0; i < n; ++i) out.push_back(Box{top + 50.0 * static_cast<double>(i), 50});
    return out;
}

struct Expect {
    Mode mode;
    const char* target;
    const char* parent;
    int index;
};

}  // namespace

TEST(TreeDropResolver, FolderMiddleBandDropsIntoItAndHalvesGoBeforeOrAfter) {
    // Home h shows folder F (top 200) then secret s (top 250).
    const std::vector<TreeRow> rows{secret("a", "h", 0), secret("b", "h", 0), secret("c", "h", 0),
                                    secret("d", "h", 0), folder("F", "h", 0), secret("s", "h", 0)};
    const TreeDropResolver resolver(rows, stacked(rows.size()), std::nullopt, "h");
    // The place within a row is (y - top) / 50. For F, 214 gives 14 / 50 = 0.28 and 236 gives
    // 0.72; only heights strictly between them drop into the folder. F has four siblings above it,
    // so before it is index 4 and after it is 5. A secret is split at its middle, 275, which
    // already counts as after.
    const std::vector<std::pair<double, Expect>> cases{
        {214, {Mode::before, "F", "h", 4}},    // f = 0.28 exactly: not yet inside
        {214.5, {Mode::into, "F", "F", 0}},
        {225, {Mode::into, "F", "F", 0}},
        {236, {Mode::after, "F", "h", 5}},     // f = 0.72 exactly
        {250, {Mode::after, "F", "h", 5}},     // the shared edge belongs to the upper row
        {250.5, {Mode::before, "s", "h", 5}},  // a secret has no middle band
        {274.9, {Mode::before, "s", "h", 5}},
        {275, {Mode::after, "s", "h", 6}},
        {400, {Mode::after, "", "h", 6}},      // below the last row: the end of home
    };
    for (const auto& [y, e] : cases) {
        const auto drop = resolver.resolve(y);
        ASSERT_TRUE(drop.has_value()) << y;
        EXPECT_EQ(*drop, (TreeDrop{e.target, e.mode, e.parent, e.index, std::nullopt})) << y;
    }
    // The loop compares with a drop that has no row, yet here the row must be the folder itself,
    // so equality of TreeDrop has to leave the row out.
    EXPECT_EQ(resolver.resolve(225)->row, rows[4]);
}

TEST(TreeDropResolver, NoDropAboveTheRowsOrBelowThemWithoutAHome) {
    const std::vector<TreeRow> rows{secret("a", "p", 0), secret("b", "p", 0)};
    // The rows cover 100 to 200, so 50 lies above them and 260 below. With a home, a height below
    // the rows would mean the end of that home.
    EXPECT_EQ(TreeDropResolver(rows, stacked(2, 100), std::nullopt, std::nullopt).resolve(50), std::nullopt);
    EXPECT_EQ(TreeDropResolver(rows, stacked(2, 100), std::nullopt, std::nullopt).resolve(260), std::nullopt);
    // A row not laid out is no target: the pointer over its place drops nowhere.
    EXPECT_EQ(TreeDropResolver(rows, {Box{0, 50}, std::nullopt}, std::nullopt, std::nullopt).resolve(70), std::nullopt);
}

TEST(TreeDropResolver, ReorderIndexesLeaveTheDraggedRowOut) {
    // Folders A, B, C side by side in home h.
    const std::vector<TreeRow> rows{folder("A", "h", 0), folder("B", "h", 0), folder("C", "h", 0)};
    // A after B: index 1 among B, C, giving B, A, C.
    const TreeDropResolver draggingA(rows, stacked(3), "h/A", "h");
    // The dragged row is named by its parent and id. 95 is 0.9 of the way down B, and with A left
    // out B has index 0, so after it is 1.
    EXPECT_EQ(draggingA.resolve(95), (TreeDrop{"B", Mode::after, "h", 1, std::nullopt}));
    EXPECT_EQ(draggingA.resolve(10), std::nullopt) << "the dragged row's own place is no target";
    // C before A: index 0, giving C, A, B.
    const TreeDropResolver draggingC(rows, stacked(3), "h/C", "h");
    EXPECT_EQ(draggingC.resolve(5), (TreeDrop{"A", Mode::before, "h", 0, std::nullopt}));
    // The count still includes the dragged row, unlike the sibling indexes.
    EXPECT_EQ(draggingC.childCount("h"), 3);
    // A parent with no rows in the list gives index 0.
    EXPECT_EQ(draggingC.siblingIndex("elsewhere", "A", true), 0);
}

TEST(TreeDropDecision, WhatADropDoes) {
    using namespace tree_drop;
    // Home h: folder P (expanded) holding folder Q (expanded) holding folder R; folder S; secret k in P.
    const std::vector<TreeRow> rows{folder("P", "h", 0, true), folder("Q", "P", 1, true), folder("R", "Q", 2),
                                    secret("k", "P", 1), folder("S", "h", 0)};
    const TreeRow& P = rows[0];
    const TreeRow& Q = rows[1];
    const TreeRow& R = rows[2];
    const TreeRow& k = rows[3];
    const TreeRow& S = rows[4];
    // A drop into a folder names that folder as both target and parent and carries its row; a drop
    // beside a row takes the parent from that row and carries none.
    const auto into = [](const TreeRow& target, int index) {
        return TreeDrop{target.ref.id, Mode::into, target.ref.id, index, target};
    };
    const auto beside = [](const TreeRow& target, Mode mode, int index) {
        return TreeDrop{target.ref.id, mode, target.parentId, index, std::nullopt};
    };
    using P2 = std::optional<std::string>;
    // The profile is the tab dropped on and the source is the tab the row came from; an empty one
    // means the main tree. When they differ, the drop crosses tabs.
    struct Case {
        const char* what;
        const TreeRow& dragged;
        std::optional<TreeDrop> drop;
        P2 profile;
        P2 source;
        Action action;
    };
    // Within one tab, a folder that keeps its parent is reordered and one that changes it needs a
    // confirmation, whose flag is true for into and false for beside. A secret opens the sheet
    // even beside its own siblings. Across tabs, a folder dropped into a profile's folder is
    // shared, while a secret gives a TabDrop, even with no drop place.
    const std::vector<Case> cases{
        {"no drop place", S, std::nullopt, std::nullopt, std::nullopt, Ignore{}},
        {"reorder beside a sibling", S, beside(P, Mode::before, 0), std::nullopt, std::nullopt,
         Reorder{"h", 0, "h", "S"}},
        {"into its own parent: to the end, unasked", R, into(Q, 1), std::nullopt, std::nullopt,
         Reorder{"Q", 1, "Q", "R"}},
        {"into another folder asks", S, into(Q, 1), std::nullopt, std::nullopt, ConfirmFolderMove{"Q", true}},
        {"beside a row of another folder asks", R, beside(k, Mode::after, 2), std::nullopt, std::nullopt,
         ConfirmFolderMove{"P", false}},
        {"into its own subtree is ignored", P, into(R, 0), std::nullopt, std::nullopt, Ignore{}},
        {"beside a row in its own subtree is ignored", P, beside(R, Mode::before, 0), std::nullopt, std::nullopt,
         Ignore{}},
        {"a secret beside its siblings opens the sheet", k, beside(Q, Mode::before, 0), std::nullopt, std::nullopt,
         ChooseDestination{"P"}},
        {"a secret into a folder opens the sheet", k, into(S, 0), std::nullopt, std::nullopt, ChooseDestination{"S"}},
        {"from a profile tab onto the main tree", k, into(S, 0), std::nullopt, P2("p1"),
         TabDrop{"k", P2("p1"), std::nullopt, ""}},
        {"from the main tree into a profile's folder", S, into(Q, 1), P2("p1"), std::nullopt,
         FolderShare{"Q", "S", "p1"}},
        {"from one profile to another, no drop place", k, std::nullopt, P2("p2"), P2("p1"),
         TabDrop{"k", P2("p1"), P2("p2"), ""}},
        {"same profile tab acts locally", k, into(S, 0), P2("p1"), P2("p1"), ChooseDestination{"S"}},
    };
    // All rows are passed because the subtree cases need them: that R lies inside P shows only by
    // following parents from R to Q to P.
    for (const Case& c : cases)
        EXPECT_EQ(decide(Input{c.dragged, rows, c.drop, c.profile, c.source}), c.action) << c.what;
}

TEST(AutoScroll, StepGrowsTowardsTheEdgesAndStopsAtTheEnds) {
    // The edge zones are 72 high and the step is 14 at the edge itself: 36 gives -(72 - 36) / 72 *
    // 14 = -7. It keeps growing outside the list, so -72 gives -28. At 72 and 528, where the zones
    // begin, there is no step yet.
    const std::vector<std::pair<double, std::optional<double>>> steps{
        {36, -7.0}, {0, -14.0}, {-72, -28.0}, {72, std::nullopt}, {500, std::nullopt},
        {528, std::nullopt}, {564, 7.0}, {600, 14.0},
    };
    for (const auto& [p, step] : steps) EXPECT_EQ(AutoScroll::step(p, 600), step) << p;
    EXPECT_EQ(AutoScroll::step(10, 100), -((72 - 10) / 72.0) * 14) << "the top zone wins where both overlap";

    // The new offset is held within the range: 3 - 7 would be -4 and becomes 0. An empty result
    // means that the offset cannot move further that way.
    EXPECT_EQ(AutoScroll::next(100, -7, 0, 900), 93.0);
    EXPECT_EQ(AutoScroll::next(3, -7, 0, 900), 0.0);
    EXPECT_EQ(AutoScroll::next(900, 14, 0, 900), std::nullopt) << "already at the end";
    EXPECT_EQ(AutoScroll::next(0, -14, 0, 900), std::nullopt);
}

}  // namespace ostrel::tree_drop_test
