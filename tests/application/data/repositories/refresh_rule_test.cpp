/*
 * Tabulates the refresh rule: each row pairs an asker and a number of waiting syncs with the
 * answers expected, and one loop builds the rule and checks them.
 */
#include "application/data/repositories/refresh_rule.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Who waits decides the pool, the parts and the cache entries held back; a sync that folds
// into a window's refresh raises only its priority.
TEST(RefreshRuleTest, WhoWaitsDecidesPriorityPartsAndWhatIsHeldBack) {
    struct Case {
        const char* name;
        RefreshFor asker;
        int syncsWaiting;
        bool loopPriority;
        std::size_t parts;  // of 3 configured
        bool deferUnshown;
        bool holdsOwn;
        bool releasesHeld;
        bool patchHolds;
        bool countsAsSync;
    };
    // Rows are filled by position and end in five adjacent bools, so two swapped values still
    // compile; a new field needs its value at the same place in every row.
    const Case cases[] = {
        {"window", RefreshFor::window, 0, false, 1, false, false, true, false, false},
        {"window a sync folds into", RefreshFor::window, 1, true, 3, false, false, true, false, false},
        {"first view", RefreshFor::firstView, 0, true, 3, true, true, false, false, false},
        {"first view a sync folds into", RefreshFor::firstView, 2, true, 3, true, true, false, false, false},
        {"sync", RefreshFor::sync, 0, true, 3, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One sync takes a window from 1 part of 3 to all 3, at loop priority, and leaves its last
        // five answers alone; a first view already has both, so two syncs change nothing.
        const RefreshRule rule = RefreshRule(c.asker).joinedBy(c.syncsWaiting);
        EXPECT_EQ(rule.atLoopPriority(), c.loopPriority);
        EXPECT_EQ(rule.readParts(3), c.parts);
        EXPECT_EQ(rule.defersUnshown(), c.deferUnshown);
        EXPECT_EQ(rule.holdsOwnEntries(), c.holdsOwn);
        EXPECT_EQ(rule.releasesHeldEntries(), c.releasesHeld);
        EXPECT_EQ(rule.patchHoldsEntries(), c.patchHolds);
        EXPECT_EQ(rule.countsAsWaitingSync(), c.countsAsSync);
    }
}

}  // namespace
}  // namespace ostrel
