/*
 * Follows a deletion plan without widgets or a vault: each secret starts out going everywhere, may
 * be sent to chosen profiles instead, and the plan tells whether anything would be deleted at all.
 */
#include <gtest/gtest.h>

#include "application/features/secret/controller/deletion_plan.h"

namespace ostrel::test {
namespace {

Profile profile(const std::string& id) {
    Profile p;
    p.id = id;
    p.name = "P" + id;
    return p;
}

TEST(DeletionPlan, RoutesEachSecretAndEnablesDeleteOnlyWhenSomethingGoes) {
    // A folder without secrets can be deleted as it stands.
    DeletionPlan empty(DeletionTargets{{"folder"}, {}});
    EXPECT_TRUE(empty.canDelete());
    EXPECT_TRUE(empty.choices().empty());

    DeletionPlan plan(DeletionTargets{{"f"},
                                      {{"s1", "One", "", {}},
                                       {"s2", "Two", "Work", {profile("k"), profile("m")}},
                                       {"s3", "Three", "", {profile("k")}}}});
    EXPECT_TRUE(plan.canDelete());
    // Profile k can open two of the secrets but counts once.
    EXPECT_EQ(plan.profilesTouched(), (std::set<std::string>{"k", "m"}));

    plan.setEverywhere("s1", false);
    plan.setEverywhere("s2", false);
    EXPECT_TRUE(plan.canDelete());  // s3 still goes everywhere
    plan.setEverywhere("s3", false);
    // Folder f is still listed, but none of its secrets goes anywhere, so it does not count as
    // something to delete.
    EXPECT_FALSE(plan.canDelete());
    plan.setChosen("s2", "m", true);
    EXPECT_TRUE(plan.canDelete());

    // A choice of profiles is remembered while everywhere is ticked again.
    plan.setEverywhere("s2", true);
    plan.setEverywhere("s2", false);
    EXPECT_TRUE(plan.chosen("s2", "m"));

    const DeletionChoices choices = plan.choices();
    ASSERT_EQ(choices.size(), 3u);
    // Choices keep the order of the targets.
    EXPECT_EQ(choices[0].first, "s1");
    EXPECT_FALSE(choices[0].second.everywhere);
    EXPECT_TRUE(choices[0].second.profileIds.empty());
    EXPECT_EQ(choices[1].second.profileIds, (std::set<std::string>{"m"}));
    EXPECT_FALSE(choices[1].second.everywhere);

    plan.setChosen("s2", "m", false);
    EXPECT_FALSE(plan.canDelete());
}

}  // namespace
}  // namespace ostrel::test
